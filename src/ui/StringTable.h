#pragma once

// The program's string resources.
namespace strings {
// 101: the About entry of the window menu.
inline constexpr const char* kAboutMenuItem = "Marovinde のﾊﾞｰｼﾞｮﾝ情報(&A)...";
// 103: shown when the socket layer cannot start.
inline constexpr const char* kSocketStartupFailed = "Windows ｿｹｯﾄの初期化に失敗しました。";
}  // namespace strings
