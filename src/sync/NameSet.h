#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A set of names, compared byte for byte, held as one block of text with an index of where
// each begins: a walk keeps one name for every entry of a folder, and a folder of a hundred
// thousand entries would cost several times its names' bytes as separate strings.
class NameSet {
public:
    // False when the name is in the set already.
    bool Insert(std::string_view name);
    bool Contains(std::string_view name) const;

private:
    static constexpr std::uint32_t kEmpty = 0;

    std::string_view NameAt(std::uint32_t slot) const;
    std::size_t Home(std::string_view name) const;
    // The slot holding name, or the empty slot where it would go.
    std::size_t Probe(std::string_view name) const;
    void Grow();

    std::string m_strNames;                  // every name, one after the other
    std::vector<std::uint32_t> m_starts{0};  // where name i begins; the last is the end
    // Open addressing: 1 + a name's number, or kEmpty. At least twice the names.
    std::vector<std::uint32_t> m_slots;
};
