// A folder button from the dialog's side: what the picker is opened on, and what a pick
// leaves in the pair's local folder.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"

namespace {

struct PickCase {
    const char* id;
    std::string typed;                 // the local folder edit before the button
    std::optional<std::string> picked;  // nullopt: the user cancels
    std::string initialSelection;      // what the picker is opened on
    std::string localAfter;            // the field and the edit afterwards
};

void PrintTo(const PickCase& c, std::ostream* out) { *out << c.id; }

class FolderButton : public testing::TestWithParam<PickCase> {
protected:
    DialogHarness harness;
};

TEST_P(FolderButton, OpensOnTheTypedFolderAndTakesThePick)
{
    const PickCase& c = GetParam();
    harness.EnterPair(3, c.typed, "/server");
    harness.view.SetBrowseResult(c.picked);

    harness.dialog.OnCommand(ids::Browse(3));

    ASSERT_EQ(harness.view.PickerRequests().size(), 1u);
    EXPECT_EQ(harness.view.PickerRequests()[0].caption, "Folder Select");
    EXPECT_EQ(harness.view.PickerRequests()[0].title, "ローカルフォルダの選択");
    EXPECT_EQ(harness.view.PickerRequests()[0].initialPath, c.initialSelection);
    EXPECT_EQ(harness.dialog.m_strLocal[3], c.localAfter);
    EXPECT_EQ(harness.view.GetText(ids::Local(3)), c.localAfter);
    EXPECT_EQ(harness.view.GetText(ids::Remote(3)), "/server");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderButton,
    testing::Values(
        PickCase{"CancelKeepsTheTypedFolder", "/data/typed", std::nullopt, "/data/typed", "/data/typed"},
        PickCase{"APickReplacesTheTypedFolder", "/data/typed", "/data/書類", "/data/typed", "/data/書類"},
        PickCase{"TrailingBlanksAndOneSlashLeaveTheInitialFolder", "/data/typed/ \t", std::nullopt, "/data/typed",
                 "/data/typed/ \t"},
        PickCase{"LineBreaksAreWhiteSpaceToo", "/data/typed/\r\n\v\f", std::nullopt, "/data/typed",
                 "/data/typed/\r\n\v\f"},
        PickCase{"ATrailingSeparatorOfThePickGoes", "", "/data/picked//", "", "/data/picked"},
        // Here a folder's name may end in blanks: cutting them would name another folder.
        PickCase{"BlanksEndingAPickedFoldersNameStay", "", "/data/photos \t", "", "/data/photos \t"},
        PickCase{"ABackslashIsNoSeparatorHere", "", "/data/a\\", "", "/data/a\\"},
        PickCase{"TheRootStaysTheRoot", "/", "/", "/", "/"}),
    [](const testing::TestParamInfo<PickCase>& info) { return std::string(info.param.id); });

// Picking only changes the field and its edit: the profile is written by the next command.
TEST(FolderButtonProfile, APickOrACancelWritesNothing)
{
    DialogHarness harness;
    const std::string profile = harness.profileFolder / "Marovinde.INI";
    harness.EnterPair(0, "/data/typed", "/server");
    harness.view.SetBrowseResult("/data/picked");
    harness.dialog.OnCommand(ids::Browse(0));
    harness.view.SetBrowseResult(std::nullopt);
    harness.dialog.OnCommand(ids::Browse(1));

    EXPECT_EQ(harness.dialog.m_strLocal[0], "/data/picked");
    EXPECT_FALSE(PathExists(profile));
}

// The folder buttons stay usable during a run: the job at work keeps the folders it started
// with, and a pair the run has yet to reach runs with what its row shows by then.
TEST(FolderButtonDuringARun, TheRunningJobKeepsItsFoldersAndALaterPairTakesThePick)
{
    FtpServerFixture server;
    TempDir first;
    TempDir second;
    TempDir picked;
    for (int i = 0; i < 5; ++i) WriteFile(first / ("f" + std::to_string(i)), std::string(40000, 'a'));
    WriteFile(second / "old.txt", "not this one");
    WriteFile(picked / "new.txt", "this one");
    DialogHarness harness;
    harness.EnterServer(server.Address(), server.User(), server.Password());
    harness.EnterPair(0, first.Path(), server.ServerPath("one"));
    harness.EnterPair(1, second.Path(), server.ServerPath("two"));
    bool pickedDuringRun = false;
    harness.view.AtPump(5, [&] {
        ASSERT_EQ(harness.dialog.m_nRunState.load(), kRunRunning);
        harness.view.SetBrowseResult(picked.Path());
        harness.dialog.OnCommand(ids::Browse(1));
        harness.view.SetBrowseResult(second.Path() + "/elsewhere");
        harness.dialog.OnCommand(ids::Browse(0));
        pickedDuringRun = true;
    });

    harness.dialog.OnCommand(ids::kOk);

    ASSERT_TRUE(pickedDuringRun);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(server.Exists("one/f" + std::to_string(i))) << i;
    EXPECT_EQ(server.ReadFile("two/new.txt"), "this one");
    EXPECT_FALSE(server.Exists("two/old.txt"));
    EXPECT_EQ(harness.view.LogLines().back(), "End of Backup");
    EXPECT_TRUE(harness.view.Infos().empty());
}

}  // namespace
