/*
 * Keeps what controls hold in maps keyed by control id, one map per kind of value; the getters use
 * find, so reading a control never set adds no entry.
 */
#include "control/ControlValueView.h"

#include <algorithm>

namespace {
constexpr int kCodingItems = 3;
}  // namespace

std::string ControlValueView::Text(int id) const
{
    const auto found = m_texts.find(id);
    return found == m_texts.end() ? std::string() : found->second;
}

void ControlValueView::TrimAndAppend(int id, std::size_t drop, const std::string& tail)
{
    // An unknown id gets an empty text here, so the clamped erase removes nothing and tail becomes
    // the whole text.
    std::string& text = m_texts[id];
    text.erase(0, std::min(drop, text.size()));
    text += tail;
}

int ControlValueView::GetCheck(int id)
{
    const auto found = m_checks.find(id);
    return found == m_checks.end() ? 0 : found->second;
}

void ControlValueView::SetListIndex(int id, int index) { m_listIndexes[id] = index >= 0 && index < kCodingItems ? index : -1; }

int ControlValueView::GetListIndex(int id)
{
    const auto found = m_listIndexes.find(id);
    return found == m_listIndexes.end() ? -1 : found->second;
}
