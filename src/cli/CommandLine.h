#pragma once

#include <optional>
#include <string>
#include <vector>

// What the program was asked to do on its command line.
struct CommandLine {
    enum class Action { Window, Backup, ListVersions, RestoreVersions, Help, Version };

    Action action = Action::Window;
    bool dryRun = false;      // with Backup: the walk is made, the server is not changed
    std::string profilePath;  // empty: the profile in the configuration folder
    // With Backup: further tries after a failure that may pass with time; nullopt: the
    // profile's [Schedule] Retries.
    std::optional<int> retries;
    // With RestoreVersions: the kept run ("2027-01-02T053000Z") and the folder it goes into.
    std::string versionsRun;
    std::string intoFolder;
    // Not empty when the arguments cannot be used: what is wrong with them, in one line.
    std::string usageError;
};

// The arguments after the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The --help text, naming the program as programName.
std::string UsageText(const std::string& programName);
