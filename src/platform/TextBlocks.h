#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text kept as copies laid one after the other in blocks that are filled and never moved, so
// that a copy stays where it is while more are added, and a hundred thousand short names cost
// their bytes and not a string each. Blocks grow from a size that suits a few names to one
// that holds many; a text longer than that gets a block of its own.
class TextBlocks {
public:
    // A copy of text, which stays valid until Clear or destruction.
    std::string_view Add(std::string_view text);
    void Clear();

    std::size_t BlockCount() const { return m_blocks.size(); }
    // The texts added into block i, one after the other.
    std::string_view Block(std::size_t i) const { return m_blocks[i]; }

private:
    std::vector<std::string> m_blocks;
};
