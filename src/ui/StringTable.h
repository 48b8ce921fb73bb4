#pragma once

// The program's string resources.
namespace strings {
// 101: the About entry of the window menu.
inline constexpr const char* kAboutMenuItem = "Marovinde のﾊﾞｰｼﾞｮﾝ情報(&A)...";
// The options dialog's entry, beside the About entry.
inline constexpr const char* kOptionsMenuItem = "オプション(&O)...";
// The window menu's entry that opens the folder of the runs' log files.
inline constexpr const char* kOpenLogFolderMenuItem = "ログフォルダを開く(&L)";
// Shown when the desktop cannot open that folder; the folder follows.
inline constexpr const char* kLogFolderNotOpened = "ログフォルダを開けませんでした:";
// 103: shown when the socket layer cannot start.
inline constexpr const char* kSocketStartupFailed = "Windows ｿｹｯﾄの初期化に失敗しました。";
// The standard buttons in the program's language: Qt's own texts are English unless a
// translation is loaded, and the window is Japanese whatever the desktop's language.
inline constexpr const char* kYesButton = "はい(&Y)";
inline constexpr const char* kNoButton = "いいえ(&N)";
inline constexpr const char* kCancelButton = "キャンセル";
// The entries of an edit's own menu, for the same reason.
inline constexpr const char* kUndoEntry = "元に戻す(&U)";
inline constexpr const char* kRedoEntry = "やり直し(&R)";
inline constexpr const char* kCutEntry = "切り取り(&T)";
inline constexpr const char* kCopyEntry = "コピー(&C)";
inline constexpr const char* kPasteEntry = "貼り付け(&P)";
inline constexpr const char* kDeleteEntry = "削除(&D)";
inline constexpr const char* kSelectAllEntry = "すべて選択(&A)";
}  // namespace strings
