#include "platform/TextCodec.h"

// Placeholder until this subsystem is written.
std::optional<std::string> Utf8ToCp932(std::string_view utf8) { return std::string(utf8); }
std::optional<std::string> Cp932ToUtf8(std::string_view cp932) { return std::string(cp932); }
std::string Cp932ToUtf8ForDisplay(std::string_view cp932) { return std::string(cp932); }
