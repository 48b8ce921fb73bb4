#include <gtest/gtest.h>

#include <string>

#include "transfer/TemporaryName.h"

namespace {

TEST(TemporaryName, IsTakenForOursByItsFormAlone)
{
    const std::string ours = NewTemporaryName("doc.txt");
    const std::string unnamed = NewTemporaryName("");
    ASSERT_TRUE(ours.starts_with(".doc.txt.~marovinde-")) << ours;
    const std::string token = ours.substr(ours.size() - 12);
    std::string wrongCheck = ours;
    // Swaps the last letter for a different one, whatever it was, so the name keeps its length and
    // shape and just its check no longer matches.
    wrongCheck.back() = wrongCheck.back() == 'A' ? 'B' : 'A';

    struct Case {
        const char* id;
        std::string name;
        bool isOurs;
    };
    // A name wrongly taken for ours would make a user's file count as a leftover; the size scan,
    // for one, leaves such files out of its total. Near misses therefore matter as much as the
    // real names.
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

}  // namespace
