#pragma once

// The program's string resources.
namespace strings {
// 101: the About entry of the window menu.
inline constexpr const char* kAboutMenuItem = "Marovinde のﾊﾞｰｼﾞｮﾝ情報(&A)...";
// 103: shown when the socket layer cannot start.
inline constexpr const char* kSocketStartupFailed = "Windows ｿｹｯﾄの初期化に失敗しました。";
// The standard buttons in the program's language: Qt's own texts are English unless a
// translation is loaded, and the window is Japanese whatever the desktop's language.
inline constexpr const char* kYesButton = "はい(&Y)";
inline constexpr const char* kNoButton = "いいえ(&N)";
inline constexpr const char* kCancelButton = "キャンセル";
}  // namespace strings
