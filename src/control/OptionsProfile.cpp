/*
 * Converts BackupOptions to and from the profile, with one filter section per pair and shared
 * sections for the remaining settings. Both directions spell out the same section and key names,
 * so a key renamed on one side only would no longer be read back. Ranges are enforced on reading
 * alone; writing stores the numbers as they are.
 */
#include <cstdio>
#include <string>

#include "control/Options.h"
#include "platform/ProfileFile.h"

// Each feature's keys in a section of its own, beside the main dialog's sections:
//   [Filter0] .. [Filter4]  Hidden=0|1, Exclude1=pattern, Exclude2=pattern, ...
//   [SpeedLimit]            Up=KiB/s, Down=KiB/s (0: none)
//   [Transfer]              Connections=4
//   [History]               KeepDays=30, GuardPercent=50
//   [Schedule]              Retries=3
namespace {
constexpr char kSpeedSection[] = "SpeedLimit";
constexpr char kTransferSection[] = "Transfer";
constexpr char kHistorySection[] = "History";
constexpr char kScheduleSection[] = "Schedule";

std::string FilterSection(int nPair)
{
    // Room for any 32-bit number: "Filter", up to 11 characters and the terminator take 18 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "Filter%d", nPair);
    return name;
}

std::string ExcludeKey(std::size_t number) { return "Exclude" + std::to_string(number); }

// The fallback stands in for an absent key and, through Take, for a value out of range:
// Connections=17 reads as 4, not as the upper limit 16.
int ReadInRange(const ProfileFile& profile, const char* section, const char* key, BackupOptions::Range range)
{
    return range.Take(profile.GetInt(section, key, range.fallback));
}
}  // namespace

BackupOptions ReadOptions(const ProfileFile& profile)
{
    BackupOptions options;
    for (int i = 0; i < ids::kPairCount; ++i) {
        const std::string section = FilterSection(i);
        PairOptions& pair = options.pairs[i];
        pair.includeHidden = profile.GetInt(section, "Hidden", 0) != 0;
        // The list ends at its first missing number.
        constexpr char kMissing[] = "\n";
        for (std::size_t n = 1;; ++n) {
            // No pattern holds a line break, so this default can only mean a missing key; an empty
            // default would end the list at a blank line, which is kept as an entry.
            std::string pattern = profile.GetString(section, ExcludeKey(n), kMissing);
            if (pattern == kMissing) break;
            pair.exclusions.push_back(std::move(pattern));
        }
    }
    options.uploadLimitKiB = ReadInRange(profile, kSpeedSection, "Up", BackupOptions::kLimitRange);
    options.downloadLimitKiB = ReadInRange(profile, kSpeedSection, "Down", BackupOptions::kLimitRange);
    options.connections = ReadInRange(profile, kTransferSection, "Connections", BackupOptions::kConnectionsRange);
    options.keepDays = ReadInRange(profile, kHistorySection, "KeepDays", BackupOptions::kKeepDaysRange);
    options.guardPercent = ReadInRange(profile, kHistorySection, "GuardPercent", BackupOptions::kGuardPercentRange);
    options.scheduleRetries = ReadInRange(profile, kScheduleSection, "Retries", BackupOptions::kRetriesRange);
    return options;
}

void WriteOptions(ProfileFile& profile, const BackupOptions& options)
{
    for (int i = 0; i < ids::kPairCount; ++i) {
        const std::string section = FilterSection(i);
        const PairOptions& pair = options.pairs[i];
        profile.WriteInt(section, "Hidden", pair.includeHidden ? 1 : 0);
        std::size_t n = 1;
        for (const std::string& pattern : pair.exclusions) profile.WriteString(section, ExcludeKey(n++), pattern);
        // A list grown shorter leaves no old pattern behind to be read back.
        while (profile.GetString(section, ExcludeKey(n), "\n") != "\n") profile.RemoveKey(section, ExcludeKey(n++));
    }
    profile.WriteInt(kSpeedSection, "Up", options.uploadLimitKiB);
    profile.WriteInt(kSpeedSection, "Down", options.downloadLimitKiB);
    profile.WriteInt(kTransferSection, "Connections", options.connections);
    profile.WriteInt(kHistorySection, "KeepDays", options.keepDays);
    profile.WriteInt(kHistorySection, "GuardPercent", options.guardPercent);
    profile.WriteInt(kScheduleSection, "Retries", options.scheduleRetries);
}
