#pragma once

#include <string>
#include <vector>

#include "control/ControlIds.h"

// What one pair backs up beyond the main dialog's rules.
struct PairOptions {
    // Exclusion patterns in the .gitignore form, one a line as the user typed them (blank
    // lines and "#" comments included), matched against paths relative to the local folder.
    std::vector<std::string> exclusions;
    // Names beginning with "." are backed up and restored like any other.
    bool includeHidden = false;

    bool operator==(const PairOptions&) const = default;
};

// The settings the options dialog edits: kept in the profile under sections of their own
// (control/OptionsProfile.cpp), read by the window and by --backup alike. A profile without
// them, and a value outside its range, read as the defaults here.
struct BackupOptions {
    struct Range {
        int min;
        int max;
        int fallback;
        int Take(int value) const { return value < min || value > max ? fallback : value; }
    };
    static constexpr Range kLimitRange{0, 1024 * 1024, 0};  // KiB/s, 0: no limit
    static constexpr Range kConnectionsRange{1, 16, 4};
    static constexpr Range kKeepDaysRange{0, 3650, 30};       // 0: no kept versions
    static constexpr Range kGuardPercentRange{0, 100, 50};    // 0: no guard
    static constexpr Range kRetriesRange{0, 10, 3};

    PairOptions pairs[ids::kPairCount];
    int uploadLimitKiB = kLimitRange.fallback;    // for the whole run, all connections together
    int downloadLimitKiB = kLimitRange.fallback;
    int connections = kConnectionsRange.fallback;  // per pair
    int keepDays = kKeepDaysRange.fallback;        // days a replaced or removed server copy is kept
    int guardPercent = kGuardPercentRange.fallback;  // share of a pair's server files a run may change unasked
    int scheduleRetries = kRetriesRange.fallback;  // further tries of a scheduled run that could not connect

    bool operator==(const BackupOptions&) const = default;
};

class ProfileFile;

BackupOptions ReadOptions(const ProfileFile& profile);
// Patterns hold no line break (they are the lines of the dialog's text).
void WriteOptions(ProfileFile& profile, const BackupOptions& options);
