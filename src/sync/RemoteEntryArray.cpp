/*
 * Keeps a listed folder's rows in order beside a hash index from name to row number. Appending a
 * row files it in the index at once, while resizing or overwriting rows builds the index anew.
 * Lookups start at a name's home slot and step on, wrapping at the end, until an empty slot.
 * Removal leaves marks that lookups pass over, and the next rebuild clears them.
 */
#include <functional>

#include "sync/RemoteEntry.h"

namespace {
constexpr std::size_t kFirstSlots = 16;
}  // namespace

void CRemoteEntryArray::SetSize(int newSize, int /*growBy*/)
{
    m_rows.resize(static_cast<std::size_t>(newSize));
    // The names' text can go only when no row is left to point into it.
    if (m_rows.empty()) m_names.Clear();
    Rebuild();
}

void CRemoteEntryArray::SetAtGrow(int index, const RemoteEntry& row)
{
    RemoteEntry kept = row;
    kept.m_strName = NameView(m_names.Add(row.m_strName));
    const auto at = static_cast<std::size_t>(index);
    if (at == m_rows.size()) {
        // The listing's way: one row after the other.
        m_rows.push_back(kept);
        Insert(index);
        return;
    }
    if (at > m_rows.size()) m_rows.resize(at + 1);
    m_rows[at] = kept;
    Rebuild();
}

void CRemoteEntryArray::RemoveAt(int i)
{
    m_rows.erase(m_rows.begin() + i);
    // Later rows move down one place, and so do their indexes.
    for (int& slot : m_slots) {
        if (slot == i) {
            // An empty slot here would end probes early and hide rows filed further along the same
            // path.
            slot = kRemoved;
        } else if (slot > i) {
            --slot;
        }
    }
}

std::string CRemoteEntryArray::ServerPathAt(int i) const
{
    return m_strFolder + "/" + std::string(ElementAt(i).m_strName.View());
}

int CRemoteEntryArray::FindLast(std::string_view name) const
{
    if (m_slots.empty()) return -1;
    const std::size_t mask = m_slots.size() - 1;
    int found = -1;
    for (std::size_t slot = Home(name);; slot = (slot + 1) & mask) {
        const int index = m_slots[slot];
        if (index == kEmpty) return found;
        // Removed marks (-2) never exceed found, which starts at -1, so they are skipped before
        // m_rows is read.
        if (index > found && m_rows[static_cast<std::size_t>(index)].m_strName == name) found = index;
    }
}

bool CRemoteEntryArray::AnyNamed(std::string_view name, const std::function<bool(const RemoteEntry&)>& test) const
{
    return AnyIndexNamed(name, [&](int index) { return test(m_rows[static_cast<std::size_t>(index)]); });
}

bool CRemoteEntryArray::AnyIndexNamed(std::string_view name, const std::function<bool(int)>& test) const
{
    if (m_slots.empty()) return false;
    // Every row of the name lies on the probe path from its home slot to the first empty one.
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = Home(name);; slot = (slot + 1) & mask) {
        const int index = m_slots[slot];
        if (index == kEmpty) return false;
        if (index >= 0 && m_rows[static_cast<std::size_t>(index)].m_strName == name && test(index)) return true;
    }
}

std::size_t CRemoteEntryArray::Home(std::string_view name) const
{
    // The slot count is a power of two, so the mask keeps any hash in range.
    return std::hash<std::string_view>{}(name) & (m_slots.size() - 1);
}

void CRemoteEntryArray::Insert(int index)
{
    // Marks count as used, so empty slots always remain to end a probe. With 8 rows filed in 16
    // slots and no marks, 18 exceeds 16 and the rebuild makes 32. It files the new row too, since
    // that is already in m_rows.
    if ((m_nUsedSlots + 1) * 2 > m_slots.size()) {
        Rebuild();
        return;
    }
    const std::size_t mask = m_slots.size() - 1;
    std::size_t slot = Home(m_rows[static_cast<std::size_t>(index)].m_strName);
    while (m_slots[slot] != kEmpty) slot = (slot + 1) & mask;
    m_slots[slot] = index;
    ++m_nUsedSlots;
}

void CRemoteEntryArray::Rebuild()
{
    // Twice the rows and one more, so that the next row fits without another rebuild.
    std::size_t slots = kFirstSlots;
    while (slots < (m_rows.size() + 1) * 2) slots *= 2;
    m_slots.assign(slots, kEmpty);
    m_nUsedSlots = 0;
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        std::size_t slot = Home(m_rows[row].m_strName);
        while (m_slots[slot] != kEmpty) slot = (slot + 1) & (slots - 1);
        m_slots[slot] = static_cast<int>(row);
        ++m_nUsedSlots;
    }
}
