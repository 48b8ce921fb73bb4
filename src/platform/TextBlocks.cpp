/*
 * Packs copies of texts into reserved string blocks and builds the short views that point at such
 * text.
 */
#include "platform/TextBlocks.h"

#include <algorithm>
#include <stdexcept>

namespace {
constexpr std::size_t kFirstBlockBytes = 1024;
constexpr std::size_t kLargestBlockBytes = 64 * 1024;
}  // namespace

std::string_view TextBlocks::Add(std::string_view text)
{
    if (m_blocks.empty() || m_blocks.back().size() + text.size() > m_blocks.back().capacity()) {
        const std::size_t grown =
            m_blocks.empty() ? kFirstBlockBytes : std::min(m_blocks.back().capacity() * 2, kLargestBlockBytes);
        // Growing the vector may move the string objects, but a buffer of 1024 bytes or more lies
        // on the heap and keeps its address, so views handed out earlier stay good.
        m_blocks.emplace_back();
        m_blocks.back().reserve(std::max(grown, text.size()));
    }
    std::string& block = m_blocks.back();
    const std::size_t at = block.size();
    block.append(text);  // within the capacity: the block does not move
    return std::string_view(block).substr(at, text.size());
}

void TextBlocks::Clear() { m_blocks.clear(); }

NameView::NameView(std::string_view text) : m_pText(text.data()), m_nSize(static_cast<std::uint16_t>(text.size()))
{
    // The initializer has already narrowed the size (65536 would become 0); throwing here keeps
    // such a view from coming into being.
    if (text.size() > kLongest) throw std::length_error("a name of more than 65535 bytes");
}
