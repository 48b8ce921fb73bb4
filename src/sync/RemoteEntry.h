#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One row of a server folder's table. Strings are server-side text (code page 932) in
// decoded form.
struct RemoteEntry {
    std::string m_strServerPath;  // decoded current directory + "/" + m_strName
    std::string m_strName;        // the listed name after DecodeName
    int m_bDirectory = 0;
    std::int64_t m_time = 0;      // normalised modification time, seconds since 1970 UTC
    std::uint64_t m_nSize = 0;
    int m_bSeen = 0;
};

// The rows of one server folder in listing order.
class CRemoteEntryArray {
public:
    void SetSize(int newSize, int /*growBy*/ = -1) { m_rows.resize(static_cast<std::size_t>(newSize)); }
    int GetSize() const { return static_cast<int>(m_rows.size()); }
    void SetAtGrow(int index, const RemoteEntry& row)
    {
        if (index >= GetSize()) m_rows.resize(static_cast<std::size_t>(index) + 1);
        m_rows[static_cast<std::size_t>(index)] = row;
    }
    RemoteEntry& ElementAt(int i) { return m_rows.at(static_cast<std::size_t>(i)); }
    const RemoteEntry& ElementAt(int i) const { return m_rows.at(static_cast<std::size_t>(i)); }
    void RemoveAt(int i) { m_rows.erase(m_rows.begin() + i); }

private:
    std::vector<RemoteEntry> m_rows;
};
