#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ftp/FtpTypes.h"

class CFtpConnection;

// A listing of the connection's current directory, always read fresh from the server.
// FindFile reads and parses the whole listing; it is false when the directory is empty or
// the server refuses the listing, and raises CInternetException when a listing that started
// breaks (data connection lost, closing reply not positive), so no partial listing is ever
// handed over. A listing longer than 64 MiB fails too, and breaks the connection. Each FindNextFile makes the next entry current and is false when that entry
// is the last.
class CFtpFileFind {
public:
    explicit CFtpFileFind(CFtpConnection& connection);

    bool FindFile();
    bool FindNextFile();
    void Close();

    bool IsDots() const;
    bool IsDirectory() const;
    bool MatchesMask(std::uint32_t mask) const;
    std::string GetFileName() const;
    std::uint64_t GetLength() const;
    ListedTime GetLastWriteTime() const;

private:
    const ListedEntry& Current() const;

    CFtpConnection& m_connection;
    std::vector<ListedEntry> m_entries;
    std::size_t m_nNext = 0;  // index of the entry FindNextFile makes current
};
