// The command line as the program reads it; the exit statuses and texts of the errors are
// checked on the program itself (BackupWithoutWindowTest).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"

namespace {

using Action = CommandLine::Action;

// One row of the table: the arguments as ParseCommandLine takes them and the fields it should fill
// from them. With usable false only the presence of a usage error is checked, so the action,
// dryRun and profile of such a row are placeholders.
struct ParseCase {
    const char* id;
    std::vector<std::string> arguments;
    Action action;
    bool dryRun;
    const char* profile;
    bool usable;
    // A row that leaves this out expects that no count was given. The row no_retries expects 0
    // instead, which is a different value from nullopt.
    std::optional<int> retries = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase; a failure then prints the row's id in place of its bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.id; }

class CommandLineTest : public testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineTest, ReadsTheArguments)
{
    const ParseCase& c = GetParam();
    const CommandLine line = ParseCommandLine(c.arguments);
    // An empty text is the sign of a usable line. The text is streamed so that a row refused by
    // mistake shows why.
    EXPECT_EQ(line.usageError.empty(), c.usable) << line.usageError;
    // After a usage error the other fields are not compared: retries_past_ten names Action::Backup
    // and retries_without_backup Action::Window, and neither is looked at.
    if (!c.usable) return;
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.dryRun, c.dryRun);
    EXPECT_EQ(line.profilePath, c.profile);
    EXPECT_EQ(line.retries, c.retries);
}

// Each id becomes part of a test's name, so it must be unique here and hold only letters, digits
// and underscores. The refused rows mark the limits: 11 and -1 fail as retry counts, --into and
// --restore-versions need each other, and --backup with --list-versions is refused while --backup
// with --help yields Help.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    testing::Values(ParseCase{"nothing_opens_the_window", {}, Action::Window, false, "", true},
                    ParseCase{"window_with_profile", {"--profile", "a.ini"}, Action::Window, false, "a.ini", true},
                    ParseCase{"profile_with_equals", {"--profile=/x/b.ini", "--backup"}, Action::Backup, false,
                              "/x/b.ini", true},
                    ParseCase{"dry_run_in_any_order", {"--dry-run", "--backup"}, Action::Backup, true, "", true},
                    ParseCase{"help_before_the_rest", {"--backup", "--help"}, Action::Help, false, "", true},
                    ParseCase{"short_help", {"-h"}, Action::Help, false, "", true},
                    ParseCase{"version", {"--version"}, Action::Version, false, "", true},
                    ParseCase{"profile_twice", {"--profile", "a", "--profile", "b"}, Action::Window, false, "", false},
                    ParseCase{"empty_profile", {"--profile="}, Action::Window, false, "", false},
                    ParseCase{"restore", {"--restore", "--profile", "a"}, Action::Window, false, "", false},
                    ParseCase{"single_dash_option", {"-backup"}, Action::Window, false, "", false},
                    ParseCase{"retries", {"--backup", "--retries", "5"}, Action::Backup, false, "", true, 5},
                    ParseCase{"no_retries", {"--retries=0", "--backup"}, Action::Backup, false, "", true, 0},
                    ParseCase{"retries_past_ten", {"--backup", "--retries", "11"}, Action::Backup, false, "", false},
                    ParseCase{"retries_not_a_number", {"--backup", "--retries", "-1"}, Action::Backup, false, "", false},
                    ParseCase{"retries_missing", {"--backup", "--retries"}, Action::Backup, false, "", false},
                    ParseCase{"retries_without_backup", {"--retries", "2"}, Action::Window, false, "", false},
                    ParseCase{"list_versions", {"--list-versions", "--profile", "a"}, Action::ListVersions, false, "a", true},
                    ParseCase{"restore_versions", {"--restore-versions", "2027-01-02T053000Z", "--into=/tmp/x"},
                              Action::RestoreVersions, false, "", true},
                    ParseCase{"restore_versions_without_into", {"--restore-versions=2027-01-02T053000Z"}, Action::Window,
                              false, "", false},
                    ParseCase{"into_alone", {"--into", "/tmp/x"}, Action::Window, false, "", false},
                    ParseCase{"backup_and_list", {"--backup", "--list-versions"}, Action::Window, false, "", false}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.id); });

}  // namespace
