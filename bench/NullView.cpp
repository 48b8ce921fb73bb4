/*
 * Keeps control state in maps by id, so the engine reads back what was set; an id never set reads
 * as empty text, 0 or -1, and reading adds no entry.
 */
#include "NullView.h"

#include <algorithm>
#include <cstdio>

std::string NullView::GetText(int id)
{
    const auto found = m_texts.find(id);
    return found == m_texts.end() ? std::string() : found->second;
}

void NullView::TrimAndAppend(int id, std::size_t drop, const std::string& tail)
{
    std::string& text = m_texts[id];
    // Dropping 10 from a 4-byte text just empties it.
    text.erase(0, std::min(drop, text.size()));
    text += tail;
}

int NullView::GetCheck(int id)
{
    const auto found = m_checks.find(id);
    return found == m_checks.end() ? 0 : found->second;
}

int NullView::GetListIndex(int id)
{
    const auto found = m_listIndexes.find(id);
    return found == m_listIndexes.end() ? -1 : found->second;
}

void NullView::ShowInfo(const std::string& text)
{
    ++m_nBoxes;
    std::fprintf(stderr, "box: %s\n", text.c_str());
}
