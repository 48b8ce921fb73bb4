#include "ftp/FtpFileFind.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "ftp/FtpConnection.h"
#include "ftp/FtpControlChannel.h"
#include "ftp/FtpListParser.h"
#include "ftp/FtpMlsdParser.h"
#include "ftp/FtpTexts.h"
#include "ftp/FtpTransfer.h"
#include "ftp/InternetException.h"
#include "platform/AsciiCase.h"
#include "transfer/TemporaryName.h"

namespace {

constexpr std::size_t kListingChunk = 65536;
// Far more than any real folder lists (some hundred thousand entries), so a server whose
// listing never ends fails the listing instead of filling memory.
constexpr std::size_t kMaxListingBytes = std::size_t{64} << 20;

int CurrentLocalYear()
{
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    localtime_r(&now, &fields);
    return fields.tm_year + 1900;
}

constexpr std::int64_t kQuarterHour = 15 * 60;
constexpr std::int64_t kDay = 24 * 60 * 60;
// No time zone lies further from UTC than 14 hours.
constexpr std::int64_t kLargestZoneOffset = 14 * 60 * 60;
// An MDTM or MLSD time further ahead of this machine's clock than this is no UTC time.
constexpr std::int64_t kMdtmFutureSlack = 60 * 60;

std::int64_t AsUtc(ListedTime time, int year)
{
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = time.month - 1;
    fields.tm_mday = time.day;
    fields.tm_hour = time.hour;
    fields.tm_min = time.minute;
    fields.tm_sec = time.second;
    return static_cast<std::int64_t>(timegm(&fields));
}

std::int64_t RoundToQuarterHour(std::int64_t seconds)
{
    const std::int64_t half = kQuarterHour / 2;
    return (seconds >= 0 ? (seconds + half) / kQuarterHour : -((-seconds + half) / kQuarterHour)) * kQuarterHour;
}

// MLSD gives exact UTC times, but only where the facts the walks compare are turned on.
bool OffersMlsd(FtpControlChannel& control)
{
    if (control.Found().mlsdRefused || control.Found().mlsdTimesNotUtc || !control.HasFeature("MLST"))
        return false;
    const std::string facts = AsciiLower(control.Features().Parameters("MLST"));
    const auto enabled = [&](const std::string& fact) {
        const std::size_t at = facts.find(fact + "*");
        return at != std::string::npos && (at == 0 || facts[at - 1] == ';');
    };
    return enabled("type") && enabled("size") && enabled("modify");
}

bool MeansNotImplemented(const FtpReply& reply)
{
    return reply.code == 500 || reply.code == 502 || reply.code == 504;
}

std::optional<ListedTime> MdtmTime(const FtpReply& reply)
{
    if (reply.code != 213)
        return std::nullopt;
    return ParseTimeValue(reply.text.substr(std::min<std::size_t>(4, reply.text.size())));
}

// How far the server's MDTM clock runs ahead of this machine's, to the quarter hour: the
// MDTM of an empty file stored just now under an upload's temporary name, which is removed
// at once (and by the next backup, like any such copy, should this run be killed first).
// Nothing when the server does not store it or tell its time.
std::optional<std::int64_t> ProbeMdtmClock(FtpControlChannel& control)
{
    const std::string name = NewTemporaryName("clock");
    const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
    try {
        FtpReply refusal;
        std::unique_ptr<FtpTransfer> transfer = FtpTransfer::Start(control, "STOR", name, refusal);
        if (!transfer)
            return std::nullopt;  // a folder this login may not write to
        transfer->Finish();
    } catch (const CInternetException& failure) {
        if (failure.IsAbandoned() || !failure.IsConnectionUsable())
            throw;
        control.Command("DELE", name);  // whatever part of it the server kept
        return std::nullopt;
    }
    const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
    const std::optional<ListedTime> stored = MdtmTime(control.Command("MDTM", name));
    control.Command("DELE", name);
    if (!stored)
        return std::nullopt;
    const std::int64_t offset = RoundToQuarterHour(AsUtc(*stored, stored->year) - (before + after) / 2);
    if (std::llabs(offset) > kLargestZoneOffset)
        return std::nullopt;
    return offset;
}

// LIST -a, so servers that hide dot-files from a plain LIST show them. A server that does
// not take the option (500, 501 or 502) gets a plain LIST, for the rest of the connection.
// One that takes "-a" for a path answers 550: a plain LIST is tried once in that folder, and
// only when it lists is the option dropped; a refusal of both is the listing's own.
std::unique_ptr<FtpTransfer> StartListing(FtpControlChannel& control, FtpReply& refusal)
{
    if (!control.Found().listOptionRefused) {
        if (std::unique_ptr<FtpTransfer> transfer = FtpTransfer::Start(control, "LIST", "-a", refusal))
            return transfer;
        if (refusal.code == 550) {
            std::unique_ptr<FtpTransfer> plain = FtpTransfer::Start(control, "LIST", "", refusal);
            if (plain)
                control.Found().listOptionRefused = true;
            return plain;
        }
        if (refusal.code != 500 && refusal.code != 501 && refusal.code != 502)
            return nullptr;
        control.Found().listOptionRefused = true;
    }
    return FtpTransfer::Start(control, "LIST", "", refusal);
}

// Some servers end the listing of a folder they could not read as if it were empty, and say
// so only in the closing reply's words (vsftpd: "226 Transfer done (but failed to open
// directory).", pure-ftpd: "226-Sorry, we were unable to read [.]").
bool SaysFolderUnread(const FtpReply& closing)
{
    const std::string text = AsciiLower(closing.text);
    return text.find("failed to open directory") != std::string::npos ||
           text.find("unable to read") != std::string::npos;
}

}  // namespace

CFtpFileFind::CFtpFileFind(CFtpConnection& connection) : m_connection(connection) {}

bool CFtpFileFind::FindFile()
{
    Close();
    // Nothing stands in a folder that a dry run only pretended to make; a listing would
    // show the server's current folder instead.
    if (m_connection.IsInDryRunFolder())
        return false;
    FtpControlChannel& control = m_connection.Channel();
    bool mlsd = OffersMlsd(control);
    std::unique_ptr<FtpTransfer> transfer;
    FtpReply refusal;
    if (mlsd) {
        transfer = FtpTransfer::Start(control, "MLSD", "", refusal);
        if (!transfer && MeansNotImplemented(refusal)) {
            control.Found().mlsdRefused = true;
            mlsd = false;
        }
    }
    if (!mlsd)
        transfer = StartListing(control, refusal);
    // Every refusal, 450 ("busy") and 550 ("Permission denied") too, leaves the folder
    // unknown: taking it for empty would remove or fetch by mistake. (This program lists an
    // empty folder with LIST or MLSD, which servers answer with an empty listing.)
    if (!transfer)
        throw CInternetException(refusal.text, true);
    // Read line by line as it comes: the listing is never held as text beside its entries.
    FtpListingLines lines(mlsd ? FtpListingLines::LineParser(ParseMlsdLine)
                               : [year = CurrentLocalYear()](std::string_view line, ListedEntry& entry) {
                                     return ParseListLine(line, year, entry);
                                 });
    std::string piece(kListingChunk, '\0');
    std::size_t listed = 0;
    for (;;) {
        const std::size_t received = transfer->Read(piece.data(), kListingChunk);
        if (received == 0)
            break;
        listed += received;
        if (listed > kMaxListingBytes)
            m_connection.Channel().Fail(ftp_text::kListingTooLong);
        lines.Add(std::string_view(piece.data(), received));
    }
    const FtpReply closing = transfer->Finish();
    if (SaysFolderUnread(closing))
        throw CInternetException(closing.text, true);
    ParsedListing parsed = lines.Finish();
    m_entries = std::move(parsed.entries);
    m_unreadableLine = std::move(parsed.unreadableLine);
    if (mlsd && !m_unreadableLine && ListsTimesAhead()) {
        // MLSD times are UTC; a server that gives its local time there instead (east of
        // UTC, a recent file shows it) is listed with LIST, whose clock is learned.
        control.Found().mlsdTimesNotUtc = true;
        return FindFile();
    }
    if (!mlsd)
        LearnListingClock();
    return !m_entries.empty();
}

bool CFtpFileFind::ListsTimesAhead() const
{
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const ListedEntry& entry) {
        return entry.exactTime && !entry.isDirectory && AsUtc(entry.time, entry.time.year) > now + kMdtmFutureSlack;
    });
}

void CFtpFileFind::LearnListingClock()
{
    FtpControlChannel::Learned& learned = m_connection.Channel().Found();
    if (learned.listingClockOffset || learned.listingClockUnknowable)
        return;
    // The most recent plain file listed with a time of day: a link's MDTM would be its
    // target's, a folder's is not always given, and a recent time shows a wrong clock best.
    // A name holding "/" would be another path than an entry of this folder.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const int year = CurrentLocalYear();
    const ListedEntry* sample = nullptr;
    std::int64_t sampleTime = 0;
    for (const ListedEntry& entry : m_entries) {
        if (entry.isDirectory || entry.isLink || entry.yearListed || entry.name == "." || entry.name == ".." ||
            entry.name.find('/') != std::string::npos)
            continue;
        std::int64_t time = AsUtc(entry.time, year);
        if (time > now + kDay)
            time = AsUtc(entry.time, year - 1);
        if (!sample || time > sampleTime) {
            sample = &entry;
            sampleTime = time;
        }
    }
    if (!sample)
        return;  // the next listing may show one

    const FtpReply reply = m_connection.Channel().Command("MDTM", sample->name);
    if (MeansNotImplemented(reply)) {
        learned.listingClockUnknowable = true;
        return;
    }
    const std::optional<ListedTime> modified = MdtmTime(reply);
    if (!modified)
        return;  // this file may have gone; another listing tries another
    const std::int64_t utc = AsUtc(*modified, modified->year) - MdtmClockOffset();
    if (utc > now + kMdtmFutureSlack) {
        learned.listingClockUnknowable = true;  // the server's MDTM does not give UTC
        return;
    }
    // The listing names no year: take the one that puts the listed time nearest the MDTM.
    std::int64_t offset = AsUtc(sample->time, modified->year) - utc;
    for (const int year : {modified->year - 1, modified->year + 1}) {
        const std::int64_t candidate = AsUtc(sample->time, year) - utc;
        if (std::llabs(candidate) < std::llabs(offset))
            offset = candidate;
    }
    offset = RoundToQuarterHour(offset);
    if (std::llabs(offset) > kLargestZoneOffset) {
        learned.listingClockUnknowable = true;
        return;
    }
    learned.listingClockOffset = offset;
}

std::int64_t CFtpFileFind::MdtmClockOffset()
{
    FtpControlChannel::Learned& learned = m_connection.Channel().Found();
    if (!learned.mdtmClockProbed && m_connection.MayProbeClock()) {
        learned.mdtmClockProbed = true;
        learned.mdtmClockOffset = ProbeMdtmClock(m_connection.Channel());
    }
    return learned.mdtmClockOffset.value_or(0);
}

bool CFtpFileFind::FindNextFile()
{
    if (m_bStarted && m_entries.size() > 1)
        m_entries.pop_front();
    m_bStarted = true;
    return m_entries.size() > 1;
}

void CFtpFileFind::Close()
{
    m_entries.clear();
    m_bStarted = false;
    m_unreadableLine.reset();
}

const ListedEntry& CFtpFileFind::Current() const
{
    static const ListedEntry kNone;
    return m_bStarted && !m_entries.empty() ? m_entries.front() : kNone;
}

bool CFtpFileFind::IsDots() const
{
    return Current().name == "." || Current().name == "..";
}

bool CFtpFileFind::IsDirectory() const
{
    return Current().isDirectory;
}

bool CFtpFileFind::MatchesMask(std::uint32_t mask) const
{
    const std::uint32_t attributes =
        Current().isDirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    return (attributes & mask) != 0;
}

std::string CFtpFileFind::GetFileName() const
{
    return Current().name;
}

std::uint64_t CFtpFileFind::GetLength() const
{
    return Current().size;
}

ListedTime CFtpFileFind::GetLastWriteTime() const
{
    return Current().time;
}

bool CFtpFileFind::IsExactTime() const
{
    return Current().exactTime;
}

bool CFtpFileFind::IsYearListed() const
{
    return Current().yearListed;
}

bool CFtpFileFind::IsTimeListed() const
{
    return Current().timeListed;
}

std::optional<std::int64_t> CFtpFileFind::GetListingClockOffset() const
{
    return m_connection.Channel().Found().listingClockOffset;
}
