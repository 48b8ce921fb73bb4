// A folder button from the dialog's side: what the picker is opened on, and what a pick
// leaves in the pair's local folder.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "support/DialogHarness.h"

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

}  // namespace
