#include "ftp/FtpFileFind.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "ftp/FtpConnection.h"
#include "ftp/FtpControlChannel.h"
#include "ftp/FtpListParser.h"
#include "ftp/FtpMdtm.h"
#include "ftp/FtpMlsdParser.h"
#include "ftp/FtpTexts.h"
#include "ftp/FtpTransfer.h"
#include "ftp/InternetException.h"
#include "platform/AsciiCase.h"
#include "platform/TemporaryName.h"

namespace {

constexpr std::size_t kListingChunk = 65536;
// Far more than any real folder lists (some hundred thousand entries), so a server whose
// listing never ends fails the listing instead of filling memory.
constexpr std::size_t kMaxListingBytes = std::size_t{64} << 20;

int CurrentLocalYear(const Clock& clock)
{
    const std::time_t now = static_cast<std::time_t>(clock.Now());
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
// Seconds of clock difference a probe cannot tell from none.
constexpr std::int64_t kProbeUncertainty = 2;
// How many listed files' MDTM are asked, at most, when an unprobed server's MDTM lies so far
// ahead that no zone explains it (a file dated in the future).
constexpr int kMdtmSamples = 3;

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

// Seconds since 1970 UTC of a listed time in the form a listing of one entry gives it:
// the lines of an MLST reply that begin with a blank.
std::optional<ListedTime> MlstTime(const FtpReply& reply)
{
    if (reply.code != 250)
        return std::nullopt;
    std::string_view text = reply.text;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        ListedEntry entry;
        if (line.starts_with(' ') && ParseMlsdLine(line.substr(1), entry) == ListLineKind::Entry)
            return entry.time;
    }
    return std::nullopt;
}

// What a probe read back of the empty file it stored: how far the server's MDTM and, for a
// folder listed with MLSD, the file's own listed time (MLST) run ahead of this machine's
// clock, in seconds.
struct ProbeReading {
    std::optional<std::int64_t> mdtm;
    std::optional<std::int64_t> listed;
};

// Removes the probe's file; one the server will not delete is noted, so that no later backup
// probes there again.
void RemoveProbeFile(FtpControlChannel& control, const std::string& name)
{
    if (!control.Command("DELE", name).IsPositive())
        control.Found().probeFileKept = true;
}

// The file is stored under an upload's temporary name and removed at once (and by the next
// backup, like any such copy, should this run be killed first). Nothing when the server does
// not store it or tell its time.
ProbeReading ProbeServerClock(FtpControlChannel& control, const Clock& clock, bool mlsd)
{
    const std::string name = NewTemporaryName("clock");
    const std::int64_t beforeMs = clock.NowMs();
    try {
        FtpReply refusal;
        std::unique_ptr<FtpTransfer> transfer = FtpTransfer::Start(control, "STOR", name, refusal);
        if (!transfer)
            return {};  // a folder this login may not write to
        transfer->Finish();
    } catch (const CInternetException& failure) {
        if (failure.IsAbandoned() || !failure.IsConnectionUsable())
            throw;
        RemoveProbeFile(control, name);  // whatever part of it the server kept
        return {};
    }
    // The server stamps the file with a whole second of its clock, somewhere between the two
    // readings of ours: half a second is added back for the fraction it leaves out.
    const std::int64_t momentMs = (beforeMs + clock.NowMs()) / 2 - 500;
    const auto ahead = [&](const ListedTime& time) {
        const std::int64_t aheadMs = AsUtc(time, time.year) * 1000 - momentMs;
        return aheadMs >= 0 ? (aheadMs + 500) / 1000 : -((-aheadMs + 500) / 1000);
    };
    ProbeReading reading;
    if (const std::optional<ListedTime> stored = MdtmTime(control.Command("MDTM", name)))
        reading.mdtm = ahead(*stored);
    if (mlsd) {
        if (const std::optional<ListedTime> listed = MlstTime(control.Command("MLST", name)))
            reading.listed = ahead(*listed);
    }
    RemoveProbeFile(control, name);
    return reading;
}

// A zone's offset and what is left beyond it, from how far a clock runs ahead of ours; a few
// seconds of difference are the probe's own uncertainty, no clock error. Only a clock ahead
// counts: taken off the times, it makes them earlier, so an edit is sent rather than
// skipped. A clock behind makes its stamps earlier by itself, and correcting it could make
// an edit look older than its copy.
struct ClockReading {
    std::int64_t zone = 0;
    std::int64_t error = 0;
};

std::optional<ClockReading> ReadClock(std::int64_t ahead)
{
    const std::int64_t zone = RoundToQuarterHour(ahead);
    if (std::llabs(zone) > kLargestZoneOffset)
        return std::nullopt;
    const std::int64_t error = ahead - zone;
    return ClockReading{zone, error <= kProbeUncertainty ? 0 : error};
}

// A plain file listed with a time of day: a link's MDTM would be its target's, a folder's is
// not always given, and a name holding "/" would be another path than an entry of the folder.
bool IsClockSample(const ListedEntry& entry)
{
    return !entry.isDirectory && !entry.isLink && !entry.yearListed && entry.timeListed && entry.name != "." &&
           entry.name != ".." && entry.name.find('/') == std::string::npos;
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
    if (m_connection.IsSftp())
        return FindSftpFiles();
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
        throw CInternetException::TransferRefused(refusal.code, refusal.text);
    // Read line by line as it comes: the listing is never held as text beside its entries.
    FtpListingLines lines(mlsd ? FtpListingLines::LineParser(ParseMlsdLine)
                               : [year = CurrentLocalYear(m_connection.TheClock())](std::string_view line, ListedEntry& entry) {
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
        // The rest of it is not waited for: the transfer is aborted.
        if (lines.LineTooLong())
            throw CInternetException(ftp_text::kListingLineTooLong, true);
    }
    const FtpReply closing = transfer->Finish();
    if (SaysFolderUnread(closing))
        throw CInternetException(closing.text, true);
    ParsedListing parsed = lines.Finish();
    m_entries = std::move(parsed.entries);
    m_unreadableLine = std::move(parsed.unreadableLine);
    if (m_unreadableLine)
        return false;
    // A probe costs a file stored and removed: only a listing with a time to read is worth it.
    if (mlsd && (!m_connection.MayProbeClock() || ListsExactFileTime()))
        SettleClocks(true, true);
    if (mlsd && control.Found().mlsdTimesNotUtc) {
        // MLSD times are UTC; a server that gives another time there, as its probe showed or
        // an earlier backup's did, is listed with LIST, whose clock is learned.
        return FindFile();
    }
    control.Found().listsExactTimes = mlsd;
    if (!mlsd)
        LearnListingClock();
    return !m_entries.empty();
}

ParsedListing CFtpFileFind::TakeListing()
{
    ParsedListing listing{std::move(m_entries), std::move(m_unreadableLine)};
    Close();
    return listing;
}

bool CFtpFileFind::Adopt(ParsedListing listing)
{
    Close();
    m_entries = std::move(listing.entries);
    m_unreadableLine = std::move(listing.unreadableLine);
    return !m_unreadableLine && !m_entries.empty();
}

void CFtpFileFind::SettleClocks(bool mlsd, bool probe)
{
    FtpControlChannel::Learned& learned = m_connection.Channel().Found();
    if (learned.clocksSettled)
        return;
    learned.clocksSettled = true;
    if (probe && m_connection.MayProbeClock()) {
        const ProbeReading reading = ProbeServerClock(m_connection.Channel(), m_connection.TheClock(), mlsd);
        const std::optional<ClockReading> mdtm = reading.mdtm ? ReadClock(*reading.mdtm) : std::nullopt;
        const std::optional<ClockReading> listed = reading.listed ? ReadClock(*reading.listed) : std::nullopt;
        if (mdtm || listed) {
            learned.clocksProbed = true;
            if (mdtm) {
                learned.mdtmClockOffset = mdtm->zone;
                learned.clockError = mdtm->error;
            }
            // Judged by the probe's own file alone: an entry dated in the future is just
            // an entry.
            if (listed) {
                learned.mlsdTimesNotUtc = listed->zone != 0;
                learned.clockError = listed->error;
            }
            return;
        }
    }
    if (const std::optional<ServerClocks>& known = m_connection.KnownClocks()) {
        learned.mdtmClockOffset = known->mdtmOffset;
        learned.mlsdTimesNotUtc = learned.mlsdTimesNotUtc || known->mlsdNotUtc;
        learned.clockError = known->clockError;
        if (!learned.listingClockOffset && known->listingOffset)
            learned.listingClockOffset = known->listingOffset;
    }
}

bool CFtpFileFind::ListsExactFileTime() const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [](const ListedEntry& entry) { return !entry.isDirectory && entry.exactTime; });
}

void CFtpFileFind::LearnListingClock()
{
    FtpControlChannel::Learned& learned = m_connection.Channel().Found();
    if (!m_connection.MayProbeClock())
        SettleClocks(false, false);
    if (learned.listingClockOffset || learned.listingClockUnknowable)
        return;
    // The most recent of them: a recent time shows a wrong clock best.
    const std::int64_t now = m_connection.TheClock().Now();
    const int year = CurrentLocalYear(m_connection.TheClock());
    std::vector<std::pair<std::int64_t, const ListedEntry*>> samples;
    for (const ListedEntry& entry : m_entries) {
        if (!IsClockSample(entry))
            continue;
        std::int64_t time = AsUtc(entry.time, year);
        if (time > now + kDay)
            time = AsUtc(entry.time, year - 1);
        samples.emplace_back(time, &entry);
    }
    const std::size_t asked = std::min<std::size_t>(samples.size(), kMdtmSamples);
    std::partial_sort(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(asked), samples.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    // Without a probe or an earlier backup's word, an MDTM a little ahead of the clock is
    // taken for the server's local time; one further ahead than any zone is a file dated in
    // the future, and the next file is asked.
    for (std::size_t i = 0; i < asked; ++i) {
        const ListedEntry& sample = *samples[i].second;
        const FtpReply reply = m_connection.Channel().Command("MDTM", sample.name);
        if (MeansNotImplemented(reply)) {
            learned.listingClockUnknowable = true;
            SettleClocks(false, false);  // no probe could read the time back either
            return;
        }
        const std::optional<ListedTime> modified = MdtmTime(reply);
        if (!modified)
            return;  // this file may have gone; another listing tries another
        // Once MDTM has answered, and before its time is read: the probe's own MDTM tells its zone.
        SettleClocks(false, true);
        const bool mdtmClockKnown = learned.mdtmClockOffset.has_value();
        const std::int64_t utc = AsUtc(*modified, modified->year) - learned.mdtmClockOffset.value_or(0);
        if (!mdtmClockKnown && utc > now + kLargestZoneOffset + kMdtmFutureSlack)
            continue;
        if (!mdtmClockKnown && utc > now + kMdtmFutureSlack) {
            learned.listingClockUnknowable = true;  // the server's MDTM does not give UTC
            return;
        }
        // The listing names no year: take the one that puts the listed time nearest the MDTM.
        std::int64_t offset = AsUtc(sample.time, modified->year) - utc;
        for (const int candidateYear : {modified->year - 1, modified->year + 1}) {
            const std::int64_t candidate = AsUtc(sample.time, candidateYear) - utc;
            if (std::llabs(candidate) < std::llabs(offset))
                offset = candidate;
        }
        offset = RoundToQuarterHour(offset);
        if (std::llabs(offset) > kLargestZoneOffset) {
            learned.listingClockUnknowable = true;
            return;
        }
        learned.listingClockOffset = offset;
        return;
    }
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
    if (m_connection.IsSftp()) return std::nullopt;
    return m_connection.Channel().Found().listingClockOffset;
}

std::int64_t CFtpFileFind::GetClockError() const
{
    // Times set after the uploads are the files' own: the server's clock made none of them.
    return m_connection.KeepsTimesSet() ? 0 : m_connection.Channel().Found().clockError;
}

bool CFtpFileFind::FindSftpFiles()
{
    // READDIR gives every entry's time in seconds since 1970 UTC: exact, with no clock to learn.
    for (SftpEntry& listed : m_connection.ReadSftpDirectory()) {
        ListedEntry entry;
        entry.name = std::move(listed.name);
        entry.isDirectory = listed.isDirectory;
        entry.isLink = listed.isLink;
        entry.size = listed.size;
        const std::time_t seconds = static_cast<std::time_t>(listed.modified);
        std::tm fields{};
        gmtime_r(&seconds, &fields);
        entry.time = MakeListedTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                                    fields.tm_min, fields.tm_sec);
        entry.exactTime = true;
        entry.yearListed = true;
        m_entries.push_back(std::move(entry));
    }
    return !m_entries.empty();
}
