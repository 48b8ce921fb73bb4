#include "ftp/FtpConnection.h"
#include "ftp/FtpTexts.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <ctime>
#include <optional>

#include "ftp/FtpControlChannel.h"
#include "ftp/FtpMdtm.h"
#include "ftp/FtpTransfer.h"
#include "ftp/InternetException.h"

namespace {

// The text between the first quote of a 257 reply and its closing quote, with "" standing
// for one quote; nothing when the closing quote is missing.
std::optional<std::string> QuotedPath(const std::string& text)
{
    const std::size_t firstLineEnd = text.find('\n');
    const std::string line = text.substr(0, firstLineEnd);
    std::size_t pos = line.find('"');
    if (pos == std::string::npos)
        return std::nullopt;
    std::string path;
    for (++pos; pos < line.size(); ++pos) {
        if (line[pos] != '"') {
            path += line[pos];
        } else if (pos + 1 < line.size() && line[pos + 1] == '"') {
            path += '"';
            ++pos;
        } else {
            return path;
        }
    }
    return std::nullopt;
}

}  // namespace

CFtpConnection::CFtpConnection(std::unique_ptr<FtpControlChannel> channel, const Clock& clock)
    : m_pChannel(std::move(channel)), m_clock(clock)
{
}

CFtpConnection::CFtpConnection(std::unique_ptr<SftpSession> sftp, const Clock& clock)
    : m_pSftp(std::move(sftp)), m_clock(clock)
{
    m_strSftpDirectory = m_pSftp->RealPath(".").value_or("/");
}

CFtpConnection::~CFtpConnection() = default;

std::optional<ServerClocks> CFtpConnection::LearnedClocks() const
{
    if (m_pSftp) return std::nullopt;
    const FtpControlChannel::Learned& learned = m_pChannel->Found();
    if (!learned.clocksProbed && !learned.probeFileKept) {
        // Nothing probed, but the times set were taken: the record gains only that.
        if (!SetTimesThisRun() || (m_knownClocks && m_knownClocks->timesSet)) return std::nullopt;
        ServerClocks clocks = m_knownClocks.value_or(ServerClocks{});
        clocks.timesSet = true;
        return clocks;
    }
    ServerClocks clocks;
    clocks.probeFileKept = learned.probeFileKept;
    clocks.mdtmOffset = learned.mdtmClockOffset;
    clocks.mlsdNotUtc = learned.mlsdTimesNotUtc;
    clocks.clockError = learned.clockError;
    clocks.listingOffset = learned.listingClockOffset;
    if (!clocks.listingOffset && m_knownClocks)
        clocks.listingOffset = m_knownClocks->listingOffset;
    clocks.timesSet = KeepsTimesSet();
    return clocks;
}

namespace {
using TimeSetting = FtpControlChannel::Learned::TimeSetting;

constexpr TimeSetting kTimeSettings[] = {TimeSetting::Mfmt, TimeSetting::MdtmWithTime, TimeSetting::SiteUtime};

unsigned Bit(TimeSetting setting)
{
    return 1u << static_cast<unsigned>(setting);
}

// "YYYYMMDDHHMMSS" in UTC, as RFC 3659 writes a time.
std::string TimeValue(std::int64_t utc)
{
    const std::time_t time = static_cast<std::time_t>(utc);
    std::tm fields{};
    char text[32] = "";
    if (gmtime_r(&time, &fields) != nullptr)
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &fields);
    return text;
}
}  // namespace

namespace {
// The command that sets path's time to stamp ("YYYYMMDDHHMMSS") by setting.
struct TimeCommand {
    std::string_view verb;
    std::string argument;
};

TimeCommand TimeCommandOf(TimeSetting setting, const std::string& stamp, const std::string& path)
{
    switch (setting) {
    case TimeSetting::Mfmt: return {"MFMT", stamp + " " + path};
    case TimeSetting::MdtmWithTime: return {"MDTM", stamp + " " + path};
    default: return {"SITE", "UTIME " + stamp + " " + path};
    }
}

// The command that sets path's time on a server whose command for it is known; nothing
// until one is, or when utc has no form it can give.
std::optional<TimeCommand> LearnedTimeCommand(const FtpControlChannel::Learned& learned, const std::string& path,
                                              std::int64_t utc)
{
    const std::string stamp = TimeValue(utc);
    if (learned.timeSetting == TimeSetting::None || stamp.size() != 14)
        return std::nullopt;
    return TimeCommandOf(learned.timeSetting, stamp, path);
}

// The size a SIZE reply gives; nothing when it gives none.
std::optional<std::uint64_t> SizeOf(const FtpReply& reply)
{
    if (reply.code != 213)
        return std::nullopt;
    std::uint64_t size = 0;
    const std::string_view digits = std::string_view(reply.text).substr(std::min<std::size_t>(4, reply.text.size()));
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (error != std::errc() || end == digits.data())
        return std::nullopt;
    return size;
}
}  // namespace

bool CFtpConnection::SetFileTime(const std::string& path, std::int64_t utc)
{
    if (m_pSftp) return m_pSftp->SetModificationTime(SftpPath(path), utc);
    if (!FtpControlChannel::IsSendable(path))
        return false;
    FtpControlChannel::Learned& learned = m_pChannel->Found();
    const std::string stamp = TimeValue(utc);
    if (stamp.size() != 14)
        return false;  // a year of more than four digits, which no command can give
    for (const TimeSetting setting : kTimeSettings) {
        const bool taken = learned.timeSetting == setting;
        if (!taken && (learned.timeSetting != TimeSetting::None || (learned.timeSettingsRefused & Bit(setting)) != 0))
            continue;
        if (setting == TimeSetting::Mfmt && !taken && !HasFeature("MFMT")) {
            learned.timeSettingsRefused |= Bit(setting);
            continue;
        }
        const TimeCommand command = TimeCommandOf(setting, stamp, path);
        const FtpReply reply = m_pChannel->Command(command.verb, command.argument);
        if (reply.IsPositive()) {
            learned.timeSetting = setting;
            return true;
        }
        // One the server took before and refuses for this file is that file's refusal.
        if (taken)
            return false;
        learned.timeSettingsRefused |= Bit(setting);
    }
    return false;
}

bool CFtpConnection::ListingWaysSettled() const
{
    if (m_pSftp) return true;
    const FtpControlChannel::Learned& learned = m_pChannel->Found();
    return learned.clocksSettled &&
           (learned.listsExactTimes || learned.listingClockOffset || learned.listingClockUnknowable);
}

CFtpConnection::ListingWays CFtpConnection::GetListingWays() const
{
    if (m_pSftp) return {};
    return {m_pChannel->Found()};
}

void CFtpConnection::TakeOverListingWays(const ListingWays& ways)
{
    if (m_pSftp || !ways.learned) return;
    FtpControlChannel::Learned& learned = m_pChannel->Found();
    // TYPE I was sent on this connection or not, whatever the other's did.
    const bool binarySet = learned.binarySet;
    learned = *ways.learned;
    learned.binarySet = binarySet;
}

bool CFtpConnection::ListsExactTimes() const
{
    if (m_pSftp) return true;
    return m_pChannel->Found().listsExactTimes;
}

bool CFtpConnection::TakesFurtherSessions() const
{
    return m_pSftp || m_pChannel->IsPassive() || !m_pChannel->Found().activeDataOfOneSessionOnly;
}

void CFtpConnection::TakeListingFinding(bool listsExactTimes)
{
    if (!m_pSftp) m_pChannel->Found().listsExactTimes = listsExactTimes;
}

bool CFtpConnection::SetTimesThisRun() const
{
    return !m_pSftp && (m_pChannel->Found().timeSetting != TimeSetting::None || m_bTimesSetElsewhere);
}

bool CFtpConnection::KeepsTimesSet() const
{
    if (m_pSftp) return true;
    const FtpControlChannel::Learned& learned = m_pChannel->Found();
    if (SetTimesThisRun())
        return true;
    unsigned allRefused = 0;
    for (const TimeSetting setting : kTimeSettings)
        allRefused |= Bit(setting);
    if ((learned.timeSettingsRefused & allRefused) == allRefused)
        return false;
    return m_knownClocks && m_knownClocks->timesSet;
}

bool CFtpConnection::SetCurrentDirectory(const std::string& path)
{
    if (m_pSftp) {
        const std::optional<std::string> real = m_pSftp->FolderRealPath(SftpPath(path));
        if (!real) return false;
        m_strSftpDirectory = *real;
        return true;
    }
    // PWD rides along: every change of folder is followed by the question where it led, and
    // asking both in one write saves a round trip per folder. Only CWD moves the server's
    // current folder, so the answer holds until the next CWD.
    auto [changed, current] = m_pChannel->CommandPair("CWD", path, "PWD", {});
    m_currentDirectoryReply.reset();
    if (!changed.IsPositive())
        return false;
    m_currentDirectoryReply = std::move(current);
    return true;
}

bool CFtpConnection::LogInAgain()
{
    if (m_pSftp || !m_login) return false;
    const ListingWays ways = GetListingWays();
    const std::optional<std::string> folder =
        m_currentDirectoryReply ? QuotedPath(m_currentDirectoryReply->text) : std::nullopt;
    m_pChannel = m_login();
    m_currentDirectoryReply.reset();
    TakeOverListingWays(ways);
    if (folder) SetCurrentDirectory(*folder);
    return true;
}

bool CFtpConnection::GetCurrentDirectory(std::string& dir)
{
    if (m_pSftp) {
        dir = m_strSftpDirectory;
        return true;
    }
    // A connection that cannot take a command any more says so here too, as every other call does.
    const FtpReply reply = m_currentDirectoryReply && m_pChannel->IsReady() ? *m_currentDirectoryReply
                                                                            : m_pChannel->Command("PWD");
    if (!reply.IsPositive())
        return false;
    const std::optional<std::string> path = QuotedPath(reply.text);
    if (reply.code != 257 || !path)
        m_pChannel->Fail(ftp_text::MalformedReplyTo("PWD", reply.text));
    dir = *path;
    return true;
}

bool CFtpConnection::CreateDirectory(const std::string& path)
{
    if (m_pSftp) return m_pSftp->MakeDirectory(SftpPath(path));
    return m_pChannel->Command("MKD", path).IsPositive();
}

bool CFtpConnection::RemoveDirectory(const std::string& path)
{
    if (m_pSftp) return m_pSftp->RemoveDirectory(SftpPath(path));
    return m_pChannel->Command("RMD", path).IsPositive();
}

bool CFtpConnection::Remove(const std::string& path)
{
    if (m_pSftp) return m_pSftp->Remove(SftpPath(path));
    return m_pChannel->Command("DELE", path).IsPositive();
}

std::optional<std::int64_t> CFtpConnection::GetModificationTime(const std::string& path)
{
    if (m_pSftp) return m_pSftp->ModificationTime(SftpPath(path));
    FtpControlChannel::Learned& learned = m_pChannel->Found();
    if (learned.mdtmRefused)
        return std::nullopt;
    const FtpReply reply = m_pChannel->Command("MDTM", path);
    if (MeansNotImplemented(reply)) {
        learned.mdtmRefused = true;
        return std::nullopt;
    }
    const std::optional<ListedTime> time = MdtmTime(reply);
    if (!time)
        return std::nullopt;
    std::tm fields{};
    fields.tm_year = time->year - 1900;
    fields.tm_mon = time->month - 1;
    fields.tm_mday = time->day;
    fields.tm_hour = time->hour;
    fields.tm_min = time->minute;
    fields.tm_sec = time->second;
    return static_cast<std::int64_t>(timegm(&fields)) - learned.mdtmClockOffset.value_or(0) - learned.clockError;
}

bool CFtpConnection::Rename(const std::string& existingPath, const std::string& newPath, bool* pNewNameRefused)
{
    if (pNewNameRefused != nullptr)
        *pNewNameRefused = false;
    m_strLastRenameRefusal.clear();
    if (m_pSftp) {
        const bool renamed = m_pSftp->Rename(SftpPath(existingPath), SftpPath(newPath), pNewNameRefused);
        if (!renamed) m_strLastRenameRefusal = m_pSftp->LastRefusal();
        return renamed;
    }
    // Checked first, so that no RNFR is left waiting for an RNTO that is never sent.
    if (!FtpControlChannel::IsSendable(newPath))
        return false;
    // Both in one round trip: an RNTO that follows a refused RNFR is refused in turn.
    const auto [from, to] = m_pChannel->CommandPair("RNFR", existingPath, "RNTO", newPath);
    return TakeRenameFrom(from) && TakeRenameTo(to, pNewNameRefused);
}

bool CFtpConnection::RenameChecked(const std::string& existingPath, const std::string& newPath,
                                   std::optional<std::uint64_t> expectedSize, std::optional<std::int64_t> utc,
                                   bool& sizeDiffers, bool* pNewNameRefused, CInternetFile* closing)
{
    sizeDiffers = false;
    if (pNewNameRefused != nullptr)
        *pNewNameRefused = false;
    m_strLastRenameRefusal.clear();
    const bool sendable = FtpControlChannel::IsSendable(existingPath) && FtpControlChannel::IsSendable(newPath);
    // An upload not renamed for any reason is closed all the same: its closing reply says
    // whether the copy is whole.
    if (closing != nullptr && (m_pSftp || !sendable)) {
        closing->Close();
        closing = nullptr;
    }
    if (m_pSftp) {
        if (expectedSize) {
            const std::optional<std::uint64_t> held = m_pSftp->FileSize(SftpPath(existingPath));
            sizeDiffers = held && *held != *expectedSize;
            if (sizeDiffers) return false;
        }
        const bool renamed = m_pSftp->Rename(SftpPath(existingPath), SftpPath(newPath), pNewNameRefused, utc);
        if (!renamed) m_strLastRenameRefusal = m_pSftp->LastRefusal();
        return renamed;
    }
    if (!sendable)
        return false;
    std::optional<TimeCommand> setTime;
    if (utc) {
        setTime = LearnedTimeCommand(m_pChannel->Found(), existingPath, *utc);
        // Until this connection knows its command, each is tried on its own.
        if (!setTime) {
            if (closing != nullptr) closing->Close();
            closing = nullptr;
            SetFileTime(existingPath, *utc);
        }
    }
    std::vector<FtpControlChannel::Line> lines;
    if (setTime) lines.push_back({setTime->verb, setTime->argument});
    if (expectedSize) {
        // Sizes are counted in binary, which a store has set already.
        if (closing == nullptr) FtpTransfer::SetBinary(*m_pChannel);
        lines.push_back({"SIZE", existingPath});
    }
    lines.push_back({"RNFR", existingPath});
    // The new name only once the copy is known whole; with nothing to prove, in the same write.
    if (!expectedSize) lines.push_back({"RNTO", newPath});
    const std::vector<FtpReply> replies = closing != nullptr ? closing->CloseWith(lines, true) : m_pChannel->Commands(lines, true);
    if (!expectedSize)
        return TakeRenameFrom(replies[replies.size() - 2]) && TakeRenameTo(replies.back(), pNewNameRefused);
    const std::optional<std::uint64_t> held = SizeOf(replies[replies.size() - 2]);
    sizeDiffers = held && *held != *expectedSize;
    if (sizeDiffers) {
        // The rename begun is ended onto the copy itself, which changes nothing: proftpd
        // refuses every command but RNTO after an RNFR, the removal of the copy among them.
        if (replies.back().code == 350) m_pChannel->Command("RNTO", existingPath);
        return false;
    }
    return TakeRenameFrom(replies.back()) && TakeRenameTo(m_pChannel->Command("RNTO", newPath), pNewNameRefused);
}

bool CFtpConnection::TakeRenameFrom(const FtpReply& from)
{
    if (from.code == 500 || from.code == 502)
        m_pChannel->Found().renameNotImplemented = true;
    if (from.code != 350) {
        m_strLastRenameRefusal = std::to_string(from.code) + " " + from.text;
        return false;
    }
    return true;
}

bool CFtpConnection::TakeRenameTo(const FtpReply& to, bool* pNewNameRefused)
{
    const bool renamed = to.IsPositive();
    if (!renamed) m_strLastRenameRefusal = std::to_string(to.code) + " " + to.text;
    if (pNewNameRefused != nullptr)
        *pNewNameRefused = !renamed;
    return renamed;
}

bool CFtpConnection::RenamesFiles() const
{
    if (m_pSftp) return true;
    return !m_pChannel->Found().renameNotImplemented;
}

std::unique_ptr<CInternetFile> CFtpConnection::OpenFile(const std::string& path, Access access)
{
    if (m_pSftp) return std::make_unique<CInternetFile>(m_pSftp->Open(SftpPath(path), access == Access::Write, 0));
    FtpReply refusal;
    std::unique_ptr<FtpTransfer> transfer = FtpTransfer::Start(
        *m_pChannel, access == Access::Read ? "RETR" : "STOR", path, refusal);
    if (!transfer)
        throw CInternetException::TransferRefused(refusal.code, refusal.text);
    return std::make_unique<CInternetFile>(std::move(transfer));
}

std::unique_ptr<CInternetFile> CFtpConnection::OpenFileAt(const std::string& path, Access access, std::uint64_t offset)
{
    if (m_pSftp) return std::make_unique<CInternetFile>(m_pSftp->Open(SftpPath(path), access == Access::Write, offset));
    FtpReply refusal;
    bool restartRefused = false;
    std::unique_ptr<FtpTransfer> transfer = FtpTransfer::Start(
        *m_pChannel, access == Access::Read ? "RETR" : "STOR", path, refusal, offset, &restartRefused);
    if (transfer)
        return std::make_unique<CInternetFile>(std::move(transfer));
    if (restartRefused)
        return nullptr;
    // A server may take REST and refuse the transfer from there (proftpd without
    // AllowStoreRestart): the same as refusing REST, once the restart point is taken back.
    m_pChannel->Command("REST", "0");
    return nullptr;
}

std::optional<std::uint64_t> CFtpConnection::GetFileSize(const std::string& path)
{
    if (m_pSftp) return m_pSftp->FileSize(SftpPath(path));
    FtpTransfer::SetBinary(*m_pChannel);
    return SizeOf(m_pChannel->Command("SIZE", path));
}

bool CFtpConnection::HasFeature(std::string_view feature)
{
    // SFTP names are bytes, which OpenSSH servers take as UTF-8.
    if (m_pSftp) return feature == "UTF8";
    return m_pChannel->HasFeature(feature);
}

bool CFtpConnection::AskForUtf8Names()
{
    if (m_pSftp) return true;
    return m_pChannel->Command("OPTS", "UTF8 ON").IsPositive();
}

void CFtpConnection::Close()
{
    if (m_pSftp) {
        m_pSftp->Close();
        return;
    }
    m_pChannel->Close();
}

std::vector<SftpEntry> CFtpConnection::ReadSftpDirectory()
{
    return m_pSftp->ReadDirectory(m_strSftpDirectory);
}

std::string CFtpConnection::SftpPath(const std::string& path) const
{
    if (path.starts_with('/')) return path;
    return m_strSftpDirectory.ends_with('/') ? m_strSftpDirectory + path : m_strSftpDirectory + "/" + path;
}
