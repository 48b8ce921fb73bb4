/*
 * Runs the dialog's local folder creation and deletion against real temporary folders and checks
 * the result code, what is left on disk and the boxes recorded by the view. A result of 1 means
 * the call did its work and 0 means it did not, while deleting a path that is already absent also
 * counts as 1. Creation is driven by a table of cases, deletion by separate tests. Those that
 * depend on permission bits do their setup, call and checks inside a child process and hand back
 * problem text, since nothing the child records in memory reaches the parent.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/DialogHarness.h"
#include "support/TempDir.h"
#include "sync/LocalTreeHelpers.h"

using namespace local_tree_test;

namespace {

// Permission bits of the path itself, including setuid, setgid and sticky; lstat keeps a link from
// being reported as its target. A path that cannot be examined gives 0, the same value as a mode
// of 0.
mode_t Mode(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

class LocalTree : public testing::Test {
protected:
    DialogHarness harness;
    // Bound to a member of harness, so harness must stay declared before it: members are
    // initialised in declaration order.
    CBackupDlg& dialog = harness.dialog;
    TempDir disk;
};

// ---- CreateLocalPath

struct CreateCase {
    const char* id;
    std::vector<std::string> existingFolders;  // relative to the temporary folder
    std::string path;                          // relative
    // What CreateLocalPath returns: 1 only when the last folder was newly made, so 0 covers a
    // folder that was already there as well as a failure.
    int expected;
    // Checked whatever the result is, because a call that returns 0 may still have made folders.
    std::vector<std::string> foldersAfter;
};

// Found by GoogleTest through argument-dependent lookup, so a failing case prints its id.
void PrintTo(const CreateCase& c, std::ostream* out) { *out << c.id; }

class CreateLocalPathTable : public LocalTree, public testing::WithParamInterface<CreateCase> {};

TEST_P(CreateLocalPathTable, CreatesParentsFirstAndReportsTheLastStep)
{
    const CreateCase& c = GetParam();
    for (const std::string& folder : c.existingFolders) MakeDirs(disk / folder);

    EXPECT_EQ(dialog.CreateLocalPath(disk / c.path), c.expected);

    for (const std::string& folder : c.foldersAfter) {
        struct stat info {};
        EXPECT_TRUE(stat((disk / folder).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) << folder;
    }
    EXPECT_TRUE(harness.view.Infos().empty());
}

// The trailing slash case shows why the result speaks for the last step alone: for "New/" the
// parent step makes "New", then the last step meets a folder that exists and gives 0, although the
// folder was missing before the call.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateLocalPathTable,
    testing::Values(
        CreateCase{"MissingParentsAreMade", {}, "New/Sub/Leaf", 1, {"New", "New/Sub", "New/Sub/Leaf"}},
        CreateCase{"OnlyTheMissingPartIsMade", {"New"}, "New/Sub", 1, {"New/Sub"}},
        CreateCase{"AnExistingFolderGivesZero", {"New/Sub"}, "New/Sub", 0, {"New/Sub"}},
        CreateCase{"ATrailingSlashMakesTheFolderThenFails", {}, "New/", 0, {"New"}},
        CreateCase{"JapaneseNames", {}, "ソース/表示", 1, {"ソース", "ソース/表示"}}),
    [](const testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.id); });

TEST_F(LocalTree, CreateLocalPathUnderAFileFailsAndMakesNothing)
{
    WriteFile(disk / "plain", "x");
    EXPECT_EQ(dialog.CreateLocalPath(disk / "plain/Sub/Leaf"), 0);
    EXPECT_EQ(ReadFile(disk / "plain"), "x");
}

// ---- DeleteLocalTree: what goes

TEST_F(LocalTree, DeletingAMissingPathSucceedsAndShowsNothing)
{
    WriteFile(disk / "plain", "x");
    EXPECT_EQ(dialog.DeleteLocalTree(disk / "absent"), 1);
    // Here the lookup fails because a parent is a plain file (ENOTDIR), not because the name is
    // missing (ENOENT); both must count as already gone.
    EXPECT_EQ(dialog.DeleteLocalTree(disk / "plain/below"), 1);
    EXPECT_TRUE(harness.view.Infos().empty());
}

TEST_F(LocalTree, DeletesAFileOrAWholeTreeWithHiddenEntries)
{
    WriteFile(disk / "single.txt", "x");
    WriteFile(disk / "tree/a.txt", "a");
    WriteFile(disk / "tree/.hidden", "h");
    WriteFile(disk / "tree/sub/.dot/deep.bin", std::string(70000, 'd'));
    MakeDirs(disk / "tree/empty");
    // Opening a FIFO for reading normally blocks until a writer appears, so a deletion that opened
    // its entries would hang here.
    ASSERT_EQ(mkfifo((disk / "tree/sub/pipe").c_str(), 0600), 0);

    EXPECT_EQ(dialog.DeleteLocalTree(disk / "single.txt"), 1);
    EXPECT_EQ(dialog.DeleteLocalTree(disk / "tree"), 1);

    EXPECT_FALSE(PathExists(disk / "single.txt"));
    EXPECT_FALSE(PathExists(disk / "tree"));
    EXPECT_TRUE(harness.view.Infos().empty());
}

// Permission bits do not bind root, so the read-only handling is shown by a process they bind.
TEST_F(LocalTree, ReadOnlyFilesAndFoldersDeepInTheTreeAreDeleted)
{
    if (!CanRunUnprivileged()) GTEST_SKIP() << "no user here whom permission bits bind";
    const std::string tree = disk / "tree";
    // The tree is built inside the child because only the top folder is handed to the unprivileged
    // user; files made beforehand by root would belong to root and could not be chmodded.
    ExpectUnprivileged(disk.Path(), [&]() -> std::string {
        WriteFile(tree + "/top.txt", "t");
        WriteFile(tree + "/a/b/c/locked.txt", "l");
        WriteFile(tree + "/a/b/other.txt", "o");
        Chmod(tree + "/top.txt", 0444);
        Chmod(tree + "/a/b/c/locked.txt", 0400);
        // Removing an entry needs write permission on its folder, not on the entry, so it is the
        // folder modes that stand in the way of the deletion.
        Chmod(tree + "/a/b/c", 0555);
        Chmod(tree + "/a/b", 0500);
        Chmod(tree, 0555);
        if (dialog.DeleteLocalTree(tree) != 1) return "the result is not 1\n";
        if (PathExists(tree)) return "the tree is still there\n";
        if (!harness.view.Infos().empty()) return "a box: " + harness.view.Infos().front() + "\n";
        return {};
    });
}

// The same tree where the bits do not bind: the folders' write bits come back on the way.
TEST_F(LocalTree, ReadOnlyTreeGoesForTheCurrentUserToo)
{
    WriteFile(disk / "tree/a/b/locked.txt", "l");
    Chmod(disk / "tree/a/b/locked.txt", 0444);
    Chmod(disk / "tree/a/b", 0555);
    Chmod(disk / "tree", 0555);

    EXPECT_EQ(dialog.DeleteLocalTree(disk / "tree"), 1);
    EXPECT_FALSE(PathExists(disk / "tree"));
}

// ---- DeleteLocalTree: what stays

TEST_F(LocalTree, LinksAreRemovedAsLinksAndWhatTheyReachStaysAsItWas)
{
    const std::string outside = disk / "outside";
    WriteFile(outside + "/keep/inner.txt", "inner");
    WriteFile(outside + "/file.txt", "file");
    WriteFile(outside + "/shared.txt", "shared");
    Chmod(outside + "/keep/inner.txt", 0444);
    Chmod(outside + "/file.txt", 0444);
    Chmod(outside + "/shared.txt", 0444);
    Chmod(outside + "/keep", 0555);
    // Set after inner.txt is written, since adding an entry changes the folder's time. Removing
    // something through a link would change it again, which the check at the end would show.
    SetFileTime(outside + "/keep", 1'000'000'000);

    const std::string tree = disk / "tree";
    MakeDirs(tree + "/sub");
    Symlink(outside + "/keep", tree + "/folderLink");
    Symlink(outside + "/keep", tree + "/sub/deepFolderLink");
    // Resolved from the folder holding the link: two levels up from tree/sub is the temporary
    // folder, so it reaches the same outside/keep.
    Symlink("../../outside/keep", tree + "/sub/relativeLink");
    Symlink(outside + "/file.txt", tree + "/fileLink");
    // Following this link finds nothing, yet the link is still an entry, and its folder cannot be
    // removed while it remains.
    Symlink(disk / "nowhere", tree + "/dangling");
    // Both names share one inode, so making hardLink.txt writable before removing it would also
    // change the mode of shared.txt.
    ASSERT_EQ(link((outside + "/shared.txt").c_str(), (tree + "/hardLink.txt").c_str()), 0);
    Symlink(outside + "/keep", disk / "topLink");

    EXPECT_EQ(dialog.DeleteLocalTree(tree), 1);
    EXPECT_EQ(dialog.DeleteLocalTree(disk / "topLink"), 1);

    EXPECT_FALSE(PathExists(tree));
    EXPECT_FALSE(PathExists(disk / "topLink"));
    EXPECT_EQ(ReadFile(outside + "/keep/inner.txt"), "inner");
    EXPECT_EQ(ReadFile(outside + "/file.txt"), "file");
    EXPECT_EQ(ReadFile(outside + "/shared.txt"), "shared");
    EXPECT_EQ(Mode(outside + "/keep"), 0555);
    EXPECT_EQ(Mode(outside + "/keep/inner.txt"), 0444);
    EXPECT_EQ(Mode(outside + "/file.txt"), 0444);
    EXPECT_EQ(Mode(outside + "/shared.txt"), 0444);
    EXPECT_EQ(FileTime(outside + "/keep"), 1'000'000'000);
    EXPECT_TRUE(harness.view.Infos().empty());
}

// Only a path that is not there counts as deleted; one that cannot be looked at may well be.
TEST_F(LocalTree, APathThatCannotBeExaminedIsNotTakenForGone)
{
    if (!CanRunUnprivileged()) GTEST_SKIP() << "no user here whom permission bits bind";
    const std::string closed = disk / "closed";
    ExpectUnprivileged(disk.Path(), [&]() -> std::string {
        WriteFile(closed + "/file.txt", "f");
        // Without search permission on the folder, even lstat on the file inside fails with a
        // permission error.
        Chmod(closed, 0);
        const int result = dialog.DeleteLocalTree(closed + "/file.txt");
        // Access comes back before the checks, or PathExists could not see into the folder.
        Chmod(closed, 0700);

        std::string problems;
        if (result != 0) problems += "the result is not 0\n";
        if (harness.view.Infos() != std::vector<std::string>{"Delete Error " + closed + "/file.txt"})
            problems += "the boxes differ from one Delete Error\n";
        if (!PathExists(closed + "/file.txt")) problems += "the file is gone\n";
        return problems;
    });
}

// One box naming the deepest failing path; what was listed before it is gone, the rest stays.
TEST_F(LocalTree, AFailureShowsOneBoxAndKeepsWhatFollows)
{
    if (!CanRunUnprivileged()) GTEST_SKIP() << "no user here whom permission bits bind";
    const std::string tree = disk / "tree";
    ExpectUnprivileged(disk.Path(), [&]() -> std::string {
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) WriteFile(tree + "/sub/" + name, name);
        WriteFile(tree + "/sub/locked/inside.txt", "i");
        WriteFile(tree + "/after.txt", "later");
        // A folder that cannot even be opened: its entries cannot be removed.
        Chmod(tree + "/sub/locked", 0);
        // Taken before the deletion, while all the names are still there; the order depends on the
        // file system, so the expectations are computed from it.
        const std::vector<std::string> order = ListingOrder(tree + "/sub");
        const std::vector<std::string> topOrder = ListingOrder(tree);
        // The tree holds only "sub" and "after.txt", so being last means it is reached after the
        // failure in "sub" and must survive.
        const bool afterComesLater = topOrder.back() == "after.txt";

        const int result = dialog.DeleteLocalTree(tree);
        Chmod(tree + "/sub/locked", 0700);

        std::string problems;
        if (result != 0) problems += "the result is not 0\n";
        const std::vector<std::string> expectedInfos = {"Delete Error " + tree + "/sub/locked"};
        if (harness.view.Infos() != expectedInfos) problems += "the boxes differ from one Delete Error\n";
        bool beforeFailure = true;
        for (const std::string& name : order) {
            if (name == "locked") {
                beforeFailure = false;
                if (!PathExists(tree + "/sub/locked/inside.txt")) problems += "the locked folder lost its file\n";
                continue;
            }
            // Existence must be the opposite of beforeFailure. With the order a.txt, locked,
            // b.txt, a.txt must be gone and b.txt must still be there.
            if (PathExists(tree + "/sub/" + name) == beforeFailure) problems += name + " is in the wrong state\n";
        }
        if (!PathExists(tree + "/sub")) problems += "the folder holding the failure is gone\n";
        if (PathExists(tree + "/after.txt") != afterComesLater) problems += "after.txt is in the wrong state\n";
        return problems;
    });
}

}  // namespace
