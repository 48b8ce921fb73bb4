#include "platform/TextBlocks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Every copy handed out still reads as its text after many more were added: short ones
// filling block after block, an empty one, and one longer than any block.
TEST(TextBlocks, CopiesStayWhereTheyAreWhileMoreAreAdded)
{
    TextBlocks blocks;
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i) texts.push_back("name-" + std::to_string(i));
    texts.push_back("");
    texts.push_back(std::string(200000, 'L'));
    texts.push_back("after the long one");
    std::vector<std::string_view> copies;
    for (const std::string& text : texts) copies.push_back(blocks.Add(text));

    ASSERT_EQ(copies.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(copies[i], texts[i]) << i;
    EXPECT_GT(blocks.BlockCount(), 2u);

    // The blocks hold the texts one after the other, in the order they were added.
    std::string joined;
    for (std::size_t i = 0; i < blocks.BlockCount(); ++i) joined += blocks.Block(i);
    std::string expected;
    for (const std::string& text : texts) expected += text;
    EXPECT_EQ(joined, expected);

    blocks.Clear();
    EXPECT_EQ(blocks.BlockCount(), 0u);
}

}  // namespace
