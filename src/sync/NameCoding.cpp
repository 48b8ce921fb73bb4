#include <cstdio>
#include <string_view>
#include <utility>

#include "control/BackupDlg.h"
#include "ftp/FtpConnection.h"
#include "platform/AsciiCase.h"
#include "platform/TextCodec.h"
#include "sync/NameCoder.h"

namespace {
// The coding modes by m_nKanji; every other value codes like "CODE".
constexpr int kKanjiSjis = 1;
constexpr int kKanjiUtf8 = 2;

// The twelve device names no listing may hold; the null entry ends the list.
constexpr const char* kReservedNames[] = {
    "CON", "PRN", "AUX", "CLOCK$", "NUL", "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4", nullptr,
};

// The lead-byte ranges of JIS X 0208 Shift_JIS; 0xF0..0xFC are ordinary bytes here.
bool IsLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }

bool IsTrailByte(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Controls, the space, "%" and the half-width katakana (with 0xA0) are escaped one by one.
bool IsEscapedAlone(unsigned char b) { return (b >= 0x01 && b <= 0x20) || b == 0x25 || (b >= 0xA0 && b <= 0xDF); }

// Only lower-case digits count: an upper-case escape is not in the form the encoder writes.
int HexDigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void AppendEscape(std::string& out, unsigned char b)
{
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02x", b);
    out += escape;
}

// Lead and trail bytes of code page 932 as servers' names use them (lead bytes up to 0xFC).
bool IsCp932LeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool IsCp932TrailByte(unsigned char b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
}  // namespace

// "SJIS" and "UTF8" send names as they are held; only "CODE" writes escapes.
bool CBackupDlg::SendsNamesAsHeld() const { return m_nKanji == kKanjiSjis || m_nKanji == kKanjiUtf8; }

const char* CBackupDlg::EncodeName(const char* name)
{
    if (SendsNamesAsHeld()) return name;
    m_strCodedName.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    while (*p != 0) {
        if (IsLeadByte(p[0]) && IsTrailByte(p[1])) {
            AppendEscape(m_strCodedName, p[0]);
            AppendEscape(m_strCodedName, p[1]);
            p += 2;
        } else if (IsEscapedAlone(p[0])) {
            AppendEscape(m_strCodedName, p[0]);
            ++p;
        } else {
            m_strCodedName += static_cast<char>(p[0]);
            ++p;
        }
    }
    return m_strCodedName.c_str();
}

const char* CBackupDlg::DecodeName(const char* name)
{
    if (SendsNamesAsHeld()) return name;
    m_strCodedName.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    while (*p != 0) {
        int high = -1;
        int low = -1;
        if (p[0] == '%') {
            high = HexDigitValue(p[1]);
            if (high >= 0) low = HexDigitValue(p[2]);
        }
        if (low >= 0) {
            m_strCodedName += static_cast<char>(high * 16 + low);
            p += 3;
        } else {
            m_strCodedName += static_cast<char>(p[0]);
            ++p;
        }
    }
    return m_strCodedName.c_str();
}

int CBackupDlg::IsReservedName(const std::string& name) { return NameCoder::IsReservedName(name) ? 1 : 0; }

std::optional<std::string> CBackupDlg::ServerForm(std::string_view local) const { return Coder().ServerForm(local); }

std::optional<std::string> CBackupDlg::LocalForm(std::string_view server) const { return Coder().LocalForm(server); }

std::optional<std::string> CBackupDlg::ServerNameOf(std::string_view localName) const
{
    return Coder().ServerNameOf(localName);
}

std::string CBackupDlg::ShownServerPath(std::string_view server) const { return Coder().ShownServerPath(server); }

bool CBackupDlg::HoldsSeparator(std::string_view serverName) const { return Coder().HoldsSeparator(serverName); }

bool NameCoder::IsReservedName(std::string_view name)
{
    // Every reserved name is ASCII, so a byte that belongs to a two-byte character can never
    // match one of its letters: comparing byte by byte with ASCII case folding is exact.
    for (const char* const* reserved = kReservedNames; *reserved != nullptr; ++reserved) {
        if (EqualsIgnoringAsciiCase(name, *reserved)) return true;
    }
    return false;
}

std::optional<std::string> NameCoder::ServerForm(std::string_view local) const
{
    if (m_nKanji == kKanjiUtf8) return IsValidUtf8(local) ? std::optional<std::string>(local) : std::nullopt;
    return Utf8ToCp932(local);
}

namespace {
// Code page 932 has one code for each of these pairs, and reads it back as the first of the
// pair (the full-width forms Windows types); a Japanese input method on Linux types the
// second. A name made from the code gets the second, which is what the user most likely had.
constexpr std::pair<std::string_view, std::string_view> kTypedForms[] = {
    {"\xEF\xBD\x9E", "\xE3\x80\x9C"},  // ～ U+FF5E: 〜 U+301C
    {"\xE2\x80\x95", "\xE2\x80\x94"},  // ― U+2015: — U+2014
    {"\xEF\xBC\x8D", "\xE2\x88\x92"},  // － U+FF0D: − U+2212
    {"\xE2\x88\xA5", "\xE2\x80\x96"},  // ∥ U+2225: ‖ U+2016
    {"\xEF\xBF\xA0", "\xC2\xA2"},      // ￠ U+FFE0: ¢ U+00A2
    {"\xEF\xBF\xA1", "\xC2\xA3"},      // ￡ U+FFE1: £ U+00A3
    {"\xEF\xBF\xA2", "\xC2\xAC"},      // ￢ U+FFE2: ¬ U+00AC
};

std::string WithTypedForms(std::string text)
{
    for (const auto& [read, typed] : kTypedForms) {
        for (std::size_t at = text.find(read); at != std::string::npos; at = text.find(read, at + typed.size()))
            text.replace(at, read.size(), typed);
    }
    return text;
}
}  // namespace

std::optional<std::string> NameCoder::LocalForm(std::string_view server) const
{
    if (m_nKanji == kKanjiUtf8) return IsValidUtf8(server) ? std::optional<std::string>(server) : std::nullopt;
    std::optional<std::string> local = Cp932ToUtf8(server);
    if (local && !IsAscii(server)) *local = WithTypedForms(std::move(*local));
    return local;
}

std::optional<std::string> NameCoder::ServerNameOf(std::string_view localName) const
{
    std::optional<std::string> name = ServerForm(localName);
    // A name may hold any character but these two kinds. A server that takes "\" for a
    // separator would file the entry elsewhere, and the listing passes such a name over, so
    // it would be uploaded again at every run and never restored; in code page 932 "¥"
    // becomes that byte too. A control character makes the listing of the folder fail.
    if (name && (HoldsControlCharacter(*name) || HoldsSeparator(*name))) return std::nullopt;
    return name;
}

std::string NameCoder::ShownServerPath(std::string_view server) const
{
    return m_nKanji == kKanjiUtf8 ? Utf8ForDisplay(server) : Cp932ToUtf8ForDisplay(server);
}

bool NameCoder::HoldsSeparator(std::string_view serverName) const
{
    // In UTF-8 no byte of a character is ever "/" or "\"; in code page 932 a trail byte may be.
    const bool doubleByte = m_nKanji != kKanjiUtf8;
    for (std::size_t i = 0; i < serverName.size(); ++i) {
        const auto b = static_cast<unsigned char>(serverName[i]);
        if (doubleByte && IsCp932LeadByte(b) && i + 1 < serverName.size() &&
            IsCp932TrailByte(static_cast<unsigned char>(serverName[i + 1]))) {
            ++i;
        } else if (b == '/' || b == '\\') {
            return true;
        }
    }
    return false;
}

bool NameCoder::HasAnotherCode(std::string_view serverName) const
{
    // Plain ASCII reads the same in both code pages; only other names need converting to tell.
    if (IsAscii(serverName)) return false;
    const std::optional<std::string> shown = LocalForm(serverName);
    if (!shown) return false;
    const std::optional<std::string> back = ServerForm(*shown);
    return back && *back != serverName;
}

void CBackupDlg::AgreeNameCoding(CFtpConnection& connection) const
{
    // Servers that keep names in another code page send UTF-8 only when asked. One that
    // refuses keeps its own way: its listings still read as UTF-8, and a listed name that is
    // not is refused where it is restored.
    if (m_nKanji == kKanjiUtf8 && connection.HasFeature("UTF8")) connection.AskForUtf8Names();
}
