#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Strict conversions between the local side (UTF-8) and the server side (code page 932).
// nullopt when the text has no form on the other side. Safe to call from any thread.
std::optional<std::string> Utf8ToCp932(std::string_view utf8);
std::optional<std::string> Cp932ToUtf8(std::string_view cp932);
// For showing a server path: bytes with no UTF-8 form become U+FFFD.
std::string Cp932ToUtf8ForDisplay(std::string_view cp932);
// For showing UTF-8 text that may not be well formed: each byte that starts no well-formed
// character becomes U+FFFD.
std::string Utf8ForDisplay(std::string_view text);
// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view text);
// Every byte below 0x80: the text reads the same in UTF-8 and in code page 932.
bool IsAscii(std::string_view text);
// A byte below 0x20 or 0x7F: no name may hold one (CR and LF cannot even be sent to a server,
// and a log line holding them would read as several).
bool HoldsControlCharacter(std::string_view text);
// Appends byte as "\xNN" (upper-case hex digits), the form a box or a terminal shows a byte in
// that it cannot show as it is.
void AppendHexEscape(std::string& text, unsigned char byte);
// The longest start of a UTF-8 text that is at most limit bytes and splits no character.
std::string_view CutAtCharacter(std::string_view text, std::size_t limit);
// Text as it may go to a terminal or a log file: control characters (which a file name may
// hold, and which a terminal would act on) are shown as \xNN. Line breaks stay when
// keepLineBreaks is true.
std::string PrintableText(std::string_view text, bool keepLineBreaks);
