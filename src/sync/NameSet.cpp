/*
 * Stores distinct names end to end in one string and finds them through a hash table of name
 * numbers. Insert grows the table first, then probes, because growing moves every slot; Contains
 * uses the same probe. Names are never removed, so a probe can stop at the first empty slot.
 */
#include "sync/NameSet.h"

#include <functional>

namespace {
constexpr std::size_t kFirstSlots = 16;
}  // namespace

bool NameSet::Insert(std::string_view name)
{
    // m_starts has one more element than there are names: with 16 slots the eighth name still fits
    // (8 * 2 = 16), and the ninth doubles the table first (9 * 2 = 18).
    if (m_slots.empty() || m_starts.size() * 2 > m_slots.size()) Grow();
    const std::size_t slot = Probe(name);
    if (m_slots[slot] != kEmpty) return false;
    m_strNames.append(name);
    m_starts.push_back(static_cast<std::uint32_t>(m_strNames.size()));
    m_slots[slot] = static_cast<std::uint32_t>(m_starts.size() - 1);
    return true;
}

bool NameSet::Contains(std::string_view name) const
{
    return !m_slots.empty() && m_slots[Probe(name)] != kEmpty;
}

std::string_view NameSet::NameAt(std::uint32_t slot) const
{
    const std::uint32_t begin = m_starts[slot - 1];
    return std::string_view(m_strNames).substr(begin, m_starts[slot] - begin);
}

std::size_t NameSet::Home(std::string_view name) const
{
    return std::hash<std::string_view>{}(name) & (m_slots.size() - 1);
}

std::size_t NameSet::Probe(std::string_view name) const
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t slot = Home(name);
    while (m_slots[slot] != kEmpty && NameAt(m_slots[slot]) != name) slot = (slot + 1) & mask;
    return slot;
}

void NameSet::Grow()
{
    m_slots.assign(m_slots.empty() ? kFirstSlots : m_slots.size() * 2, kEmpty);
    const std::size_t mask = m_slots.size() - 1;
    for (std::uint32_t number = 1; number < m_starts.size(); ++number) {
        // The stored names are distinct, so any empty slot will do without comparing.
        std::size_t slot = Home(NameAt(number));
        while (m_slots[slot] != kEmpty) slot = (slot + 1) & mask;
        m_slots[slot] = number;
    }
}
