/*
 * Turns the program's arguments into a CommandLine, and supplies the help text. ParseCommandLine
 * works in two passes: the loop collects flags and values and returns at the first argument it
 * cannot accept, then the chain after it picks one action and checks that the options fit
 * together. A failure comes back as a CommandLine whose usageError is not empty, so a caller has
 * to test that before it looks at action, as main does. Nothing here opens a file or looks at a
 * folder; names are passed on as typed.
 */
#include "cli/CommandLine.h"

#include <algorithm>

#include "platform/TextCodec.h"

namespace {
constexpr char kProfileOption[] = "--profile";
constexpr char kRetriesOption[] = "--retries";
constexpr int kMostRetries = 10;

// The value of "--option VALUE" or "--option=VALUE" at arguments[i], i moved past it;
// nullopt when the argument is another option or the value is missing.
std::optional<std::string> OptionValue(const std::vector<std::string>& arguments, std::size_t& i, const char* option)
{
    const std::string& argument = arguments[i];
    if (argument == option) {
        // An option that ends the command line yields an empty string, just as "--into=" does, so
        // the callers' checks for an empty value report both.
        if (i + 1 >= arguments.size()) return std::string();
        // Moves the caller's loop index too, so the loop does not read the value as an argument of
        // its own. The next argument is taken whatever it looks like: "--into --dry-run" names a
        // folder called --dry-run.
        return arguments[++i];
    }
    // The equals sign is part of the prefix, so a longer option that merely begins the same does
    // not match. Only the first one separates: "--into=a=b" gives "a=b".
    const std::string prefix = std::string(option) + "=";
    if (argument.starts_with(prefix)) return argument.substr(prefix.size());
    return std::nullopt;
}

// Control characters of an argument are written out as the log writes them, so that an
// argument cannot print lines of its own ("x\nEnd of Backup").
CommandLine UsageError(const std::string& text)
{
    // Starts from a fresh CommandLine, so nothing parsed before the error reaches the caller.
    CommandLine line;
    line.usageError = PrintableText(text, false);
    return line;
}
}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLine line;
    // Actions are noted here and judged after the loop, because options may come in any order:
    // "--dry-run --backup" means the same as "--backup --dry-run".
    bool backup = false;
    bool help = false;
    bool version = false;
    bool profileGiven = false;
    bool listVersions = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--backup") {
            backup = true;
        } else if (argument == "--list-versions") {
            listVersions = true;
        } else if (const std::optional<std::string> run = OptionValue(arguments, i, "--restore-versions")) {
            if (run->empty()) return UsageError("--restore-versions needs a kept run (as --list-versions names it)");
            // A run name that is not empty also stands for the action itself further down, which
            // is why an empty one is refused above. Given twice, the last one counts.
            line.versionsRun = *run;
        } else if (const std::optional<std::string> into = OptionValue(arguments, i, "--into")) {
            if (into->empty()) return UsageError("--into needs a folder");
            line.intoFolder = *into;
        } else if (argument == "--dry-run") {
            line.dryRun = true;
        } else if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument == "--version") {
            version = true;
        } else if (argument == "--restore") {
            // A restore asks before it deletes or replaces a local file; answering No for the
            // user would leave a restore that looks done and is not.
            return UsageError("--restore needs the window: a restore asks before it deletes or replaces "
                              "local files, and only a person can answer; start the program without options "
                              "and use 復元");
        } else if (const std::optional<std::string> retries = OptionValue(arguments, i, kRetriesOption)) {
            // At most two characters, all digits, keeps std::stoi from throwing or overflowing,
            // and it is called only once this holds. "10" passes, "11" fails the range test, "100"
            // the length and "-1" the digits.
            const bool digits = !retries->empty() && retries->size() <= 2 &&
                                std::all_of(retries->begin(), retries->end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits || std::stoi(*retries) > kMostRetries)
                return UsageError("--retries needs a number from 0 to " + std::to_string(kMostRetries));
            line.retries = std::stoi(*retries);
        } else if (const std::optional<std::string> profile = OptionValue(arguments, i, kProfileOption)) {
            const std::string& value = *profile;
            if (value.empty()) return UsageError("--profile needs a file");
            // Refused even when both name the same file, while a repeated --into or --retries
            // simply replaces the earlier value.
            if (profileGiven) return UsageError("--profile is given more than once");
            profileGiven = true;
            line.profilePath = value;
        } else if (argument.starts_with("-")) {
            // Comes after the known options, so it also catches a value given to a plain flag,
            // such as "--backup=1".
            return UsageError("unknown option '" + argument + "'");
        } else {
            return UsageError("unexpected argument '" + argument + "'");
        }
    }
    // Help, then version, win over the actions, so "--help --backup --list-versions" shows the
    // help. An argument the loop refused has already returned its error by now, even beside
    // --help.
    if (help) {
        line.action = CommandLine::Action::Help;
    } else if (version) {
        line.action = CommandLine::Action::Version;
    } else if (backup + listVersions + !line.versionsRun.empty() > 1) {
        // The three conditions add up as 0 or 1 each: --backup with --list-versions makes 2 and
        // ends here, while --backup given twice still counts as 1.
        return UsageError("--backup, --list-versions and --restore-versions go one at a time");
    } else if (backup) {
        line.action = CommandLine::Action::Backup;
    } else if (listVersions) {
        line.action = CommandLine::Action::ListVersions;
    } else if (!line.versionsRun.empty()) {
        if (line.intoFolder.empty()) return UsageError("--restore-versions needs --into DIR (a folder missing or empty)");
        line.action = CommandLine::Action::RestoreVersions;
    } else if (line.dryRun) {
        // Reached when no action was chosen, so the option would have nothing to apply to.
        return UsageError("--dry-run goes with --backup");
    } else if (line.retries) {
        return UsageError("--retries goes with --backup");
    }
    // Stands outside the chain so that it covers the other outcomes as well: "--help --into x" is
    // an error, and so is --into alone.
    if (!line.intoFolder.empty() && line.action != CommandLine::Action::RestoreVersions)
        return UsageError("--into goes with --restore-versions");
    return line;
}

std::string UsageText(const std::string& programName)
{
    // The text repeats facts kept in code elsewhere: the waits of 1, 5 and 15 minutes are those of
    // RetryDelay, so a change there has to be made here too. Neighbouring literals are joined
    // before any + is applied, which leaves programName between whole blocks of text.
    return "Usage: " + programName + " [--profile FILE]\n"
           "       " + programName + " --backup [--dry-run] [--retries N] [--profile FILE]\n"
           "       " + programName + " --list-versions [--profile FILE]\n"
           "       " + programName + " --restore-versions RUN --into DIR [--profile FILE]\n"
           "\n"
           "Keeps up to five local folders backed up on an FTP server. Without options it opens\n"
           "the window.\n"
           "\n"
           "  --backup        run the profile's enabled folder pairs as the window's バックアップ does,\n"
           "                  without a window: log lines on stdout, errors on stderr\n"
           "  --dry-run       with --backup: show what would be copied, created and removed,\n"
           "                  and change nothing on the server\n"
           "  --retries N     with --backup: after a failure that may pass (no connection, a broken\n"
           "                  one, a timeout, a 4xx reply), try again up to N more times, 1, 5\n"
           "                  and 15 minutes apart; 0 for none (default: the profile's, else 3)\n"
           "  --list-versions show each pair's kept runs (the server copies backups replaced or\n"
           "                  removed) with their files and bytes\n"
           "  --restore-versions RUN --into DIR\n"
           "                  download the copies kept by run RUN into DIR, which must be missing\n"
           "                  or empty (one folder per pair when several pairs are usable)\n"
           "  --profile FILE  use FILE as the profile (the password's key is kept beside it)\n"
           "                  instead of $XDG_CONFIG_HOME/" + programName + ".INI (else ~/.config/)\n"
           "  --help          show this text and exit\n"
           "  --version       show the version and exit\n"
           "\n"
           "A restore needs the window: it asks before it deletes or replaces local files.\n"
           "\n"
           "Neither --list-versions nor --restore-versions changes the server.\n"
           "\n"
           "Exit status of --backup: 0 when every pair was backed up, 1 when a pair failed, was\n"
           "stopped (SIGINT, SIGTERM) or met a question only the window can answer, 2 for a usage\n"
           "or profile error.\n";
}
