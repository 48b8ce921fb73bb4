#pragma once

#include <cstddef>
#include <cstdint>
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

// A name in a table or a listing: a view of text kept elsewhere (in the TextBlocks of the
// table or listing, its own copy). It is made from text that stays where it is while the
// entry is filled in, never from a temporary string, which would be gone before the table
// copies it. It holds the text's start and a 16-bit size, no more than any file system lets
// a name have: an entry of a folder of a hundred thousand takes 32 bytes, not 40, when it is
// declared [[no_unique_address]] and its small members follow it, in what the view leaves
// of its 16 bytes.
class NameView {
public:
    static constexpr std::size_t kLongest = 0xFFFF;

    NameView() = default;
    NameView(const std::string& text) : NameView(std::string_view(text)) {}
    NameView(std::string&&) = delete;
    NameView(const char* text) : NameView(std::string_view(text)) {}
    // A text longer than kLongest is refused (std::length_error), never cut: a cut name would
    // address another file. The server listings refuse such names first.
    explicit NameView(std::string_view text);

    operator std::string_view() const { return View(); }
    std::string_view View() const { return {m_pText, m_nSize}; }
    friend bool operator==(const NameView& name, std::string_view text) { return name.View() == text; }

private:
    const char* m_pText = "";
    std::uint16_t m_nSize = 0;
};
