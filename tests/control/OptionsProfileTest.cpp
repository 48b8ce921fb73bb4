/*
 * Checks how backup options pass between the profile file and the dialog: which values stand in
 * for absent or unusable keys, and whether saved options read back unchanged. The fixture writes a
 * profile text, has the dialog load it and returns the options the dialog then holds. A second way
 * reads the file afresh without the dialog's memory, so a value that was kept but never written
 * would show up as a difference.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ProfileFile.h"
#include "support/DialogHarness.h"

namespace {

class OptionsProfileTest : public testing::Test {
protected:
    std::string ProfilePath() const { return harness.dialog.ProfilePath(); }
    BackupOptions Loaded(const std::string& profileText)
    {
        WriteFile(ProfilePath(), profileText);
        harness.dialog.LoadSettings();
        return harness.dialog.m_options;
    }
    // What another start of the program on the same profile reads.
    BackupOptions ReadBack() const { return ReadOptions(ProfileFile(ProfilePath())); }

    DialogHarness harness;
};

TEST_F(OptionsProfileTest, AProfileWithoutOptionsTakesTheDefaults)
{
    const BackupOptions options = Loaded("[Server]\nName=host\n[Folder0]\nCheck=1\nLocal=/l\nRemote=/r\n");
    for (const PairOptions& pair : options.pairs) {
        EXPECT_TRUE(pair.exclusions.empty());
        EXPECT_FALSE(pair.includeHidden);
    }
    EXPECT_EQ(options.uploadLimitKiB, 0);
    EXPECT_EQ(options.downloadLimitKiB, 0);
    EXPECT_EQ(options.connections, 4);
    EXPECT_EQ(options.keepDays, 30);
    EXPECT_EQ(options.guardPercent, 50);
    EXPECT_EQ(options.scheduleRetries, 3);
}

TEST_F(OptionsProfileTest, SavedOptionsComeBackAndTheMainDialogsKeysStayAsTheyWere)
{
    const std::string mainKeys = "[Server]\nName=host\nKanji=1\n[Folder0]\nCheck=1\nLocal=/l\nRemote=/r\n";
    Loaded(mainKeys);
    BackupOptions options;
    // Awkward patterns: an empty one, one that looks like a comment, one with blanks at both ends
    // and a backslash, and one outside ASCII. Since the lists are compared whole, the empty one
    // has to come back in its place too.
    options.pairs[0].exclusions = {"*.tmp", "", "# caches", " trailing blank\\ ", "写真/サムネイル/"};
    options.pairs[4].includeHidden = true;
    options.uploadLimitKiB = 2048;
    options.downloadLimitKiB = 512;
    options.connections = 1;  // one saved stays one, the default being four
    // Zero days, 100 percent and zero retries are valid and differ from the defaults 30, 50 and 3,
    // so a key left out of the file would be noticed.
    options.keepDays = 0;
    options.guardPercent = 100;
    options.scheduleRetries = 0;
    harness.dialog.SaveOptions(options);

    EXPECT_EQ(harness.dialog.m_options, options);
    EXPECT_EQ(ReadBack(), options);
    EXPECT_TRUE(ReadFile(ProfilePath()).starts_with(mainKeys));
    // The main dialog's save rewrites its own keys and keeps the options.
    harness.dialog.SaveSettings();
    EXPECT_EQ(ReadBack(), options);
}

TEST_F(OptionsProfileTest, AShorterPatternListLeavesNoOldPatternBehind)
{
    Loaded("[Filter2]\nExclude1=a\nExclude2=b\nExclude3=c\n");
    BackupOptions options;
    options.pairs[2].exclusions = {"x"};
    harness.dialog.SaveOptions(options);
    EXPECT_EQ(ReadBack().pairs[2].exclusions, std::vector<std::string>{"x"});
    // The raw text is searched as well, so a stale key shows even if the reader would pass over
    // it.
    EXPECT_EQ(ReadFile(ProfilePath()).find("Exclude2"), std::string::npos);
}

struct OutOfRange {
    const char* id;
    const char* profile;
};
// Each row is compared with a whole default set, so its bad values must fall back and no other
// option may move. A guard of 101 lies just past the 100 that the saving test accepts.
const OutOfRange kOutOfRange[] = {
    {"NegativeLimit", "[SpeedLimit]\nUp=-5\nDown=abc\n"},
    {"NoConnections", "[Transfer]\nConnections=0\n"},
    {"TooManyConnections", "[Transfer]\nConnections=99999\n"},
    {"NegativeDays", "[History]\nKeepDays=-1\nGuardPercent=101\n"},
    {"NegativeRetries", "[Schedule]\nRetries=-2\n"},
};

class OptionsOutOfRange : public OptionsProfileTest, public testing::WithParamInterface<OutOfRange> {};

TEST_P(OptionsOutOfRange, ReadsAsTheDefault) { EXPECT_EQ(Loaded(GetParam().profile), BackupOptions{}); }

INSTANTIATE_TEST_SUITE_P(Options, OptionsOutOfRange, testing::ValuesIn(kOutOfRange),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
