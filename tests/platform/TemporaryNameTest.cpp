/*
 * Checks the two sides of the temporary-name scheme against each other: names made by
 * NewTemporaryName and NewLocalTemporaryPath must be recognised by IsTemporaryName, and names that
 * merely resemble them must not. Both tests run a table of cases through one loop and put the
 * case's id in the failure text. The first damages a genuine name in different ways; the second
 * splits a generated path into folder and name and checks the name alone.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/TemporaryName.h"
#include "platform/TextCodec.h"

namespace {

TEST(TemporaryName, IsTakenForOursByItsFormAlone)
{
    const std::string ours = NewTemporaryName("doc.txt");
    const std::string unnamed = NewTemporaryName("");
    ASSERT_TRUE(ours.starts_with(".doc.txt.~marovinde-")) << ours;
    // The last 12 characters are the token. The assertion above guarantees at least the 20
    // characters of the prefix, so the subtraction cannot wrap.
    const std::string token = ours.substr(ours.size() - 12);
    std::string wrongCheck = ours;
    // Swapping to B when the letter is already A ensures that the result differs from the genuine
    // name, in its last letter only.
    wrongCheck.back() = wrongCheck.back() == 'A' ? 'B' : 'A';

    struct Case {
        const char* id;
        std::string name;
        bool isOurs;
    };
    const Case cases[] = {
        {"Ours", ours, true},
        {"OursWithoutAName", unnamed, true},
        {"OursOfAServerName", NewTemporaryName("%93%fa.txt"), true},
        {"CheckLettersThatDoNotFollow", wrongCheck, false},
        {"NotHidden", ours.substr(1), false},
        {"SomethingAfterTheToken", ours + "x", false},
        {"TokenCutShort", ours.substr(0, ours.size() - 1), false},
        {"PlainHiddenFile", ".doc.txt.part-abcdef", false},
        {"UsersFile", "doc.txt", false},
        {"Empty", "", false},
        {"MarkerAlone", ".~marovinde-", false},
        {"TokenWithAStrangeLetter", ".doc.~marovinde-" + token.substr(0, 11) + "-", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsTemporaryName(c.name), c.isOurs) << c.id << ": " << c.name;
    EXPECT_NE(NewTemporaryName("doc.txt"), ours) << "every call draws a new token";
}

// A local temporary path stands in the target's folder and is a name the file system takes,
// however long the target's name is; its cut never splits a UTF-8 character.
TEST(TemporaryName, LocalPathStaysBesideItsTargetAndFitsTheNameLimit)
{
    // Each character is three bytes, so with a NAME_MAX of 255 the loop stops at 85 characters,
    // exactly 255 bytes: a legal name by itself, but with no room for the decoration.
    std::string longJapanese;
    while (longJapanese.size() + 3 <= NAME_MAX) longJapanese += "\xE3\x81\x82";  // あ
    struct Case {
        const char* id;
        std::string target;
        std::string folder;  // the path's part up to its name
        std::string kept;    // how much of the target's name the temporary name keeps
    };
    const Case cases[] = {
        {"ShortName", "/home/u/doc.txt", "/home/u/", "doc.txt"},
        {"NoFolder", "doc.txt", "", "doc.txt"},
        {"AtTheRoot", "/doc.txt", "/", "doc.txt"},
        {"LongNameIsCut", "/d/" + longJapanese, "/d/",
         std::string(CutAtCharacter(longJapanese, NAME_MAX - kTemporaryNameDecoration))},
    };
    for (const Case& c : cases) {
        const std::string path = NewLocalTemporaryPath(c.target);
        // Asserted, not expected, because the substr below relies on the path being at least as
        // long as the folder.
        ASSERT_TRUE(path.starts_with(c.folder)) << c.id << ": " << path;
        const std::string name = path.substr(c.folder.size());
        EXPECT_EQ(name.find('/'), std::string::npos) << c.id << ": " << path;
        EXPECT_TRUE(IsTemporaryName(name)) << c.id << ": " << name;
        EXPECT_LE(name.size(), static_cast<std::size_t>(NAME_MAX)) << c.id;
        EXPECT_TRUE(IsValidUtf8(name)) << c.id;
        EXPECT_TRUE(name.starts_with("." + c.kept + ".~marovinde-")) << c.id << ": " << name;
    }
}

}  // namespace
