/*
 * Keeps the log file of a run: Open prepares the folder, clears out expired records and creates a
 * new file, Write appends timed entries, and Close ends it. A negative descriptor means that no
 * file is open; Write then fails and Close does nothing. Times come in as seconds since 1970 and
 * are shown in local time.
 */
#include "control/RunRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/PrivateFile.h"
#include "platform/TextCodec.h"

namespace {
constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
// "2027-01-02_06-19-50", the start of every record's name.
constexpr std::size_t kStampLength = 19;
// Here "d" stands for any digit; the other characters stand for themselves.
constexpr char kStampPattern[] = "dddd-dd-dd_dd-dd-dd";
constexpr std::string_view kExtension = ".log";
// Runs that start within the same second get "-2", "-3" ...; past this many, none.
constexpr int kMostSameSecond = 100;

std::tm LocalTime(std::int64_t seconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm fields{};
    localtime_r(&time, &fields);
    return fields;
}

std::string Formatted(std::int64_t seconds, const char* format)
{
    const std::tm fields = LocalTime(seconds);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &fields);
    // strftime returns 0 when the result does not fit, which gives an empty string.
    return std::string(text, length);
}

// A name this program gave a record: only those are ever removed.
bool IsRecordName(std::string_view name)
{
    // The length is checked before any indexing. A bare stamp with ".log" is 23 characters and is
    // refused, so name[kStampLength] below always exists.
    if (name.size() <= kStampLength + kExtension.size() || !name.ends_with(kExtension)) return false;
    for (std::size_t i = 0; i < kStampLength; ++i) {
        const char expected = kStampPattern[i];
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (expected == 'd' ? !digit : name[i] != expected) return false;
    }
    return name[kStampLength] == '_';
}

void RemoveExpired(const std::string& folder, std::int64_t now)
{
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    const std::int64_t oldest = now - RunRecord::kKeptDays * kSecondsPerDay;
    while (const dirent* entry = ::readdir(listing)) {
        if (!IsRecordName(entry->d_name)) continue;
        struct stat info {};
        // A link of that name is not one of ours, and what it points at is left alone.
        if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Age counts from the last write, not from the date in the name; a file exactly at the
        // limit is kept.
        if (info.st_mtime < oldest) ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}
}  // namespace

std::string RecordTimestamp(std::int64_t seconds) { return Formatted(seconds, "%Y-%m-%d %H:%M:%S %z"); }

RunRecord::~RunRecord() { Close(); }

bool RunRecord::Open(const std::string& folder, std::int64_t start, std::string_view kind)
{
    Close();
    m_strFailure.clear();
    if (!MakePrivateFolders(folder)) {
        m_strFailure = folder + ": " + std::strerror(errno);
        return false;
    }
    RemoveExpired(folder, start);
    const std::string base = folder + "/" + Formatted(start, "%Y-%m-%d_%H-%M-%S") + "_" + std::string(kind);
    for (int same = 1; same <= kMostSameSecond; ++same) {
        // The first try ends in "_backup.log", the second in "_backup-2.log". The kind is in the
        // name, so a backup and a restore of the same second do not collide.
        const std::string path = base + (same == 1 ? "" : "-" + std::to_string(same)) + std::string(kExtension);
        // Never through a link, never over an earlier run's record.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            m_nFd = fd;
            m_strPath = path;
            return true;
        }
        // Only a taken name is worth another number; a full disk or a missing permission would
        // fail for each of them.
        if (errno != EEXIST) {
            m_strFailure = path + ": " + std::strerror(errno);
            return false;
        }
    }
    m_strFailure = base + std::string(kExtension) + ": " + std::strerror(EEXIST);
    return false;
}

bool RunRecord::Write(std::int64_t at, std::string_view text)
{
    if (m_nFd < 0) return false;
    const std::string time = Formatted(at, "%H:%M:%S");
    std::string entry;
    std::size_t begin = 0;
    while (true) {
        // "a\r\nb" at 06:19:50 becomes "06:19:50 a" and, below it, "b" after 11 spaces: 8 for the
        // time and 3 more. Text that ends in a line break adds a last line of blanks only.
        const std::size_t end = text.find('\n', begin);
        std::string_view line = text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        if (line.ends_with('\r')) line.remove_suffix(1);
        entry += begin == 0 ? time : std::string(time.size(), ' ');
        entry += begin == 0 ? " " : "   ";
        entry += PrintableText(line, false);
        entry += '\n';
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    if (WriteAll(m_nFd, entry)) return true;
    // errno is read before Close, which may change it.
    m_strFailure = m_strPath + ": " + std::strerror(errno);
    Close();
    return false;
}

void RunRecord::Close()
{
    if (m_nFd < 0) return;
    ::close(m_nFd);
    // Without this a second Close, such as the destructor's, could close a descriptor since reused
    // for something else.
    m_nFd = -1;
}
