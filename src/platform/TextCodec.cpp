#include "platform/TextCodec.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace {
// One conversion descriptor per direction and thread: iconv_t keeps shift state, so it may
// not be shared between threads, and opening one per call would cost more than converting
// a file name.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from))
    {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    ~Converter() { iconv_close(m_cd); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as far as it can. Returns 0 when all of input was converted, else the errno
    // of the stop (EILSEQ: invalid or unmappable, EINVAL: incomplete at the end); input is
    // advanced to the byte that stopped it and what came before is appended to out.
    int Convert(std::string_view& input, std::string& out)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        char buffer[1024];
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        int stop = 0;
        while (inLeft > 0) {
            char* next = buffer;
            std::size_t outLeft = sizeof buffer;
            std::size_t result = iconv(m_cd, &in, &inLeft, &next, &outLeft);
            out.append(buffer, static_cast<std::size_t>(next - buffer));
            if (result != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) continue;
            stop = errno;
            break;
        }
        input.remove_prefix(input.size() - inLeft);
        return stop;
    }

private:
    iconv_t m_cd;
};

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD, in place of a byte that cannot be shown

Converter& FromUtf8ToCp932()
{
    thread_local Converter converter("CP932", "UTF-8");
    return converter;
}

Converter& FromCp932ToUtf8()
{
    thread_local Converter converter("UTF-8", "CP932");
    return converter;
}

std::optional<std::string> ConvertStrictly(Converter& converter, std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 3 / 2);
    if (converter.Convert(text, out) != 0) return std::nullopt;
    return out;
}
}  // namespace

std::optional<std::string> Utf8ToCp932(std::string_view utf8)
{
    return ConvertStrictly(FromUtf8ToCp932(), utf8);
}

std::optional<std::string> Cp932ToUtf8(std::string_view cp932)
{
    return ConvertStrictly(FromCp932ToUtf8(), cp932);
}

std::string Cp932ToUtf8ForDisplay(std::string_view cp932)
{
    Converter& converter = FromCp932ToUtf8();
    std::string out;
    out.reserve(cp932.size() * 3 / 2);
    while (converter.Convert(cp932, out) != 0 && !cp932.empty()) {
        // Only the byte that stopped the conversion is replaced: a bad trail byte that is
        // a character of its own (a lead byte before an ASCII letter) still shows.
        out += kReplacement;
        cp932.remove_prefix(1);
    }
    return out;
}

namespace {
// The length of the well-formed UTF-8 character at the start of text, or 0 when it does not
// start with one.
std::size_t Utf8CharacterLength(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char lead = p[0];
    std::size_t trail = 0;
    unsigned char low = 0x80;  // bounds of the first continuation byte
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() <= trail) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (std::size_t i = 2; i <= trail; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
    }
    return trail + 1;
}
}  // namespace

bool IsValidUtf8(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t length = Utf8CharacterLength(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string Utf8ForDisplay(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = Utf8CharacterLength(text);
        if (length == 0) {
            out += kReplacement;
            text.remove_prefix(1);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

std::string_view CutAtCharacter(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

bool HoldsControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

void AppendHexEscape(std::string& text, unsigned char byte)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    text += "\\x";
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0xF];
}

bool IsAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string PrintableText(std::string_view text, bool keepLineBreaks)
{
    std::string printable;
    printable.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (keepLineBreaks && byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if ((keepLineBreaks && byte == '\n') || byte == '\t') {
            printable += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            AppendHexEscape(printable, byte);
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F: the control characters some terminals take as escapes.
            AppendHexEscape(printable, byte);
            AppendHexEscape(printable, static_cast<unsigned char>(text[++i]));
        } else {
            printable += static_cast<char>(byte);
        }
    }
    return printable;
}
