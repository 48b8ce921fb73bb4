/*
 * Runs LocalFileFind over real entries in temporary folders and checks the kind, size, time, name
 * and path it reports. The List helper copies a listing into a map by name, so the fixture tests
 * don't depend on the order in which a folder gives its entries. Tests about restarting or late
 * changes drive the finder by hand with the same loop: FindFile or Rewind first, then FindNextFile
 * before an entry is read. The loop ends after the entry for which FindNextFile returned false,
 * not before it.
 */
#include "platform/LocalFileFind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/SpecialFiles.h"
#include "support/TempDir.h"

namespace {

// The finder's getters speak of its current entry, so List copies the answers here before moving
// on. List fills this by position: a change in the order of these members must be made there too,
// since swapped bools would still compile.
struct Seen {
    bool dots = false;
    bool hidden = false;
    bool directory = false;
    bool regular = false;
    bool linkToDirectory = false;
    bool linkToFile = false;
    bool dangling = false;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    std::string path;
};

// Walks a listing the way every caller does: FindFile, then FindNextFile before each entry.
std::map<std::string, Seen> List(const std::string& folder)
{
    std::map<std::string, Seen> seen;
    LocalFileFind finder;
    bool more = finder.FindFile(folder);
    while (more) {
        // The result says whether another entry follows the one just reached, so the entry is
        // recorded even when it is false. Leaving the loop at once on false would lose the last
        // entry.
        more = finder.FindNextFile();
        Seen entry{finder.IsDots(),        finder.IsHidden(),        finder.IsDirectory(),
                   finder.IsRegularFile(), finder.IsLinkToDirectory(), finder.IsLinkToFile(),
                   finder.IsDanglingLink(), finder.GetLength(),      finder.GetLastWriteTime(),
                   finder.GetFilePath()};
        // emplace reports false for a name already in the map, so an entry listed twice fails the
        // test instead of replacing the first.
        EXPECT_TRUE(seen.emplace(finder.GetFileName(), entry).second) << finder.GetFileName();
    }
    finder.Close();
    return seen;
}

class LocalFileFindTree : public testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(root / "file.txt", "12345");
        // Set after the write, because writing the file sets its time to now.
        SetFileTime(root / "file.txt", 1700000000);
        WriteFile(root / ".hidden", "x");
        WriteFile(root / "表示 ソ.txt", "abc");
        MakeDirs(root / "folder/inner");
        // Nothing has made "big" before, so this relies on WriteFile creating the missing parent
        // folder.
        WriteFile(root / "big/target.bin", std::string(3000, 'b'));
        SetFileTime(root / "big/target.bin", 2200000000);  // past 2038
        // A relative target is resolved from the folder that holds the link; the next link uses an
        // absolute one, so both forms are listed.
        ASSERT_EQ(symlink("folder", (root / "link-to-folder").c_str()), 0);
        ASSERT_EQ(symlink((root / "big/target.bin").c_str(), (root / "link-to-file").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", (root / "dangling").c_str()), 0);
    }

    TempDir root;
};

TEST_F(LocalFileFindTree, ListsEveryEntryWithItsKind)
{
    auto seen = List(root.Path());
    // Eight entries stand directly in the root, and "." and ".." make ten; "inner" and
    // "target.bin" lie deeper and are not listed. The count is taken before the lookups below,
    // since operator[] on the map adds missing names.
    ASSERT_EQ(seen.size(), 10u);

    EXPECT_TRUE(seen["."].dots);
    EXPECT_TRUE(seen[".."].dots);
    EXPECT_TRUE(seen["."].hidden);  // callers test IsDots first

    const Seen& file = seen["file.txt"];
    EXPECT_TRUE(file.regular);
    EXPECT_FALSE(file.dots || file.hidden || file.directory || file.linkToFile || file.dangling);
    EXPECT_EQ(file.size, 5u);
    EXPECT_EQ(file.mtime, 1700000000);
    EXPECT_EQ(file.path, root.Path() + "/file.txt");

    EXPECT_TRUE(seen[".hidden"].hidden);
    EXPECT_FALSE(seen[".hidden"].dots);
    EXPECT_EQ(seen["表示 ソ.txt"].size, 3u);

    const Seen& folder = seen["folder"];
    EXPECT_TRUE(folder.directory);
    EXPECT_FALSE(folder.linkToDirectory || folder.regular);
}

// A named pipe, a socket and a link to a device are none of the kinds a backup sends.
TEST_F(LocalFileFindTree, SpecialFilesAreNoRegularFiles)
{
    MakeFifo(root / "pipe");
    MakeSocketEntry(root / "socket");
    // The target exists, so the link is not dangling, but it leads to a device and so is neither a
    // link to a file nor one to a folder.
    ASSERT_EQ(symlink("/dev/zero", (root / "zero").c_str()), 0);

    auto seen = List(root.Path());

    for (const char* name : {"pipe", "socket", "zero"}) {
        SCOPED_TRACE(name);
        const Seen& entry = seen[name];
        EXPECT_FALSE(entry.regular || entry.directory || entry.linkToFile || entry.linkToDirectory);
    }
}

// A link to a folder answers false to IsDirectory and has its own flag, so code that descends on
// IsDirectory alone does not leave the tree through a link. Size and time, however, are those of
// the target.
TEST_F(LocalFileFindTree, TellsLinksApartWithoutFollowingThem)
{
    auto seen = List(root.Path());

    const Seen& toFolder = seen["link-to-folder"];
    EXPECT_FALSE(toFolder.directory);
    EXPECT_TRUE(toFolder.linkToDirectory);
    EXPECT_FALSE(toFolder.linkToFile || toFolder.dangling);

    const Seen& toFile = seen["link-to-file"];
    EXPECT_TRUE(toFile.linkToFile);
    EXPECT_FALSE(toFile.directory || toFile.regular || toFile.linkToDirectory || toFile.dangling);
    EXPECT_EQ(toFile.size, 3000u);          // the target's size
    EXPECT_EQ(toFile.mtime, 2200000000LL);  // and time, 64-bit

    const Seen& dangling = seen["dangling"];
    EXPECT_TRUE(dangling.dangling);
    EXPECT_FALSE(dangling.directory || dangling.linkToDirectory || dangling.linkToFile);
}

TEST_F(LocalFileFindTree, ReadsTheFolderAtFindFile)
{
    LocalFileFind finder;
    ASSERT_TRUE(finder.FindFile(root / "folder"));
    // Made after FindFile but before the first FindNextFile: the names were already taken, so this
    // file must not show up.
    WriteFile(root / "folder/late.txt", "later");
    std::map<std::string, bool> names;
    bool more = true;
    while (more) {
        more = finder.FindNextFile();
        names[finder.GetFileName()] = true;
    }
    EXPECT_EQ(names, (std::map<std::string, bool>{{".", true}, {"..", true}, {"inner", true}}));
}

TEST(LocalFileFind, EmptyFolderListsOnlyTheDots)
{
    TempDir root;
    auto seen = List(root.Path());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen.count(".") && seen.count(".."));
}

// FindFile itself returns false for a path that is missing or not a folder, and no FindNextFile
// may follow then: there is no entry to stand on.
TEST(LocalFileFind, MissingFolderOrFileFindsNothing)
{
    TempDir root;
    WriteFile(root / "plain", "x");
    LocalFileFind finder;
    EXPECT_FALSE(finder.FindFile(root / "missing"));
    EXPECT_FALSE(finder.FindFile(root / "plain"));
}

TEST(LocalFileFind, FindFileStartsAFreshListing)
{
    TempDir first;
    TempDir second;
    WriteFile(first / "a", "1");
    WriteFile(second / "b", "22");
    LocalFileFind finder;
    ASSERT_TRUE(finder.FindFile(first.Path()));
    // One step into the first listing, so the second FindFile has to drop a reading that still has
    // entries left.
    finder.FindNextFile();
    ASSERT_TRUE(finder.FindFile(second.Path()));
    std::map<std::string, std::string> paths;
    bool more = true;
    while (more) {
        more = finder.FindNextFile();
        paths[finder.GetFileName()] = finder.GetFilePath();
    }
    // Three names: ".", ".." and "b". An "a" would be a leftover of the first folder, and the path
    // of "b" shows that the folder prefix changed as well.
    EXPECT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths["b"], second.Path() + "/b");
    EXPECT_EQ(paths.count("a"), 0u);
}

TEST(LocalFileFind, RewindLooksThroughTheSameReadingAgain)
{
    TempDir folder;
    WriteFile(folder / "a", "1");
    WriteFile(folder / "b", "22");
    LocalFileFind finder;
    ASSERT_TRUE(finder.FindFile(folder.Path()));
    // Reads on from wherever the finder stands, which is why each use below follows a Rewind.
    const auto names = [&] {
        std::vector<std::string> seen;
        for (bool more = true; more;) {
            more = finder.FindNextFile();
            seen.push_back(finder.GetFileName());
        }
        return seen;
    };
    finder.FindNextFile();  // part-way through, as a look for the first entry of some kind stops
    finder.Rewind();
    const std::vector<std::string> first = names();
    WriteFile(folder / "c", "333");  // a reading is not refreshed by starting it again
    finder.Rewind();
    EXPECT_EQ(names(), first);
    EXPECT_EQ(first.size(), 4u) << ". .. a b";
}

// A large folder's names fill more than one block of the listing: each is listed once, in
// the same order when the listing is started again, with its own size.
TEST(LocalFileFind, ALargeFolderListsEveryNameOnceAcrossItsBlocks)
{
    TempDir folder;
    constexpr int kFiles = 4000;
    // With this stem the names are 41 to 44 bytes long, about 175,000 bytes for all 4,000 files.
    const std::string stem(40, 'n');
    // The number in the name fixes the size, from 0 to 6 bytes: file 3999 has 3999 % 7 = 2. A size
    // given to the wrong name is therefore likely to show in the loop below.
    for (int i = 0; i < kFiles; ++i) WriteFile(folder / (stem + std::to_string(i)), std::string(i % 7, 'x'));
    LocalFileFind finder;
    ASSERT_TRUE(finder.FindFile(folder.Path()));
    const auto names = [&] {
        std::vector<std::string> seen;
        for (bool more = true; more;) {
            more = finder.FindNextFile();
            // continue still evaluates the loop's condition, so the listing ends properly even
            // when a dot entry comes last.
            if (finder.IsDots()) continue;
            seen.push_back(finder.GetFileName());
            EXPECT_EQ(finder.GetLength(), static_cast<std::uint64_t>(std::stoi(seen.back().substr(stem.size())) % 7));
        }
        return seen;
    };
    const std::vector<std::string> first = names();
    // The set proves 4,000 different names, and the vector's size below proves that none came
    // twice.
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(first.size(), static_cast<std::size_t>(kFiles));
    finder.Rewind();
    EXPECT_EQ(names(), first);
}

TEST(LocalFileFind, UnsearchableFolderStillListsItsEntries)
{
    if (geteuid() == 0) GTEST_SKIP() << "root searches every folder";
    TempDir root;
    WriteFile(root / "locked/kept.txt", "x");
    MakeDirs(root / "locked/sub");
    // Read permission without search permission: the names can be read, but a stat of an entry
    // fails. That "sub" is a folder must therefore come from the listing itself.
    ASSERT_EQ(chmod((root / "locked").c_str(), 0400), 0);
    auto seen = List(root / "locked");
    // Given back before the checks on the listing, which may end the test early, so that the
    // folder can be entered again for removal.
    ASSERT_EQ(chmod((root / "locked").c_str(), 0700), 0);
    ASSERT_TRUE(seen.count("kept.txt"));
    ASSERT_TRUE(seen.count("sub"));
    EXPECT_TRUE(seen["sub"].directory);
}

// The slash is put between the two parts, whether the folder is absolute or relative; neither part
// brings one at the joint.
TEST(LocalFileFind, JoinLocalPathUsesOneSlash)
{
    EXPECT_EQ(JoinLocalPath("/home/u/写真", "a b.jpg"), "/home/u/写真/a b.jpg");
    EXPECT_EQ(JoinLocalPath("rel", ".x"), "rel/.x");
}

}  // namespace
