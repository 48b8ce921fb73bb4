#include "ftp/FtpFileFind.h"

#include <ctime>
#include <memory>

#include "ftp/FtpConnection.h"
#include "ftp/FtpControlChannel.h"
#include "ftp/FtpListParser.h"
#include "ftp/FtpTransfer.h"

namespace {

constexpr std::size_t kListingChunk = 65536;
// Far more than any real folder lists (some hundred thousand entries), so a server whose
// listing never ends fails the listing instead of filling memory.
constexpr std::size_t kMaxListingBytes = std::size_t{64} << 20;

int CurrentLocalYear()
{
    const std::time_t now = std::time(nullptr);
    std::tm fields{};
    localtime_r(&now, &fields);
    return fields.tm_year + 1900;
}

// LIST -a, so servers that hide dot-files from a plain LIST show them; a server that refuses
// the option gets a plain LIST, for the rest of the connection once that works.
std::unique_ptr<FtpTransfer> StartListing(FtpControlChannel& control)
{
    FtpReply refusal;
    if (!control.Found().listOptionRefused) {
        if (std::unique_ptr<FtpTransfer> transfer =
                FtpTransfer::Start(control, "LIST", "-a", refusal))
            return transfer;
    }
    std::unique_ptr<FtpTransfer> transfer = FtpTransfer::Start(control, "LIST", "", refusal);
    if (transfer)
        control.Found().listOptionRefused = true;
    return transfer;
}

}  // namespace

CFtpFileFind::CFtpFileFind(CFtpConnection& connection) : m_connection(connection) {}

bool CFtpFileFind::FindFile()
{
    Close();
    const std::unique_ptr<FtpTransfer> transfer = StartListing(m_connection.Channel());
    if (!transfer)
        return false;
    std::string listing;
    for (;;) {
        const std::size_t used = listing.size();
        listing.resize(used + kListingChunk);
        const std::size_t received = transfer->Read(listing.data() + used, kListingChunk);
        listing.resize(used + received);
        if (received == 0)
            break;
        if (listing.size() > kMaxListingBytes)
            m_connection.Channel().Fail("Listing from the server is longer than 64 MiB");
    }
    transfer->Finish();
    m_entries = ParseListing(listing, CurrentLocalYear());
    return !m_entries.empty();
}

bool CFtpFileFind::FindNextFile()
{
    if (m_nNext < m_entries.size())
        ++m_nNext;
    return m_nNext < m_entries.size();
}

void CFtpFileFind::Close()
{
    m_entries.clear();
    m_nNext = 0;
}

const ListedEntry& CFtpFileFind::Current() const
{
    static const ListedEntry kNone;
    return m_nNext > 0 && m_nNext <= m_entries.size() ? m_entries[m_nNext - 1] : kNone;
}

bool CFtpFileFind::IsDots() const
{
    return Current().name == "." || Current().name == "..";
}

bool CFtpFileFind::IsDirectory() const
{
    return Current().isDirectory;
}

bool CFtpFileFind::MatchesMask(std::uint32_t mask) const
{
    const std::uint32_t attributes =
        Current().isDirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    return (attributes & mask) != 0;
}

std::string CFtpFileFind::GetFileName() const
{
    return Current().name;
}

std::uint64_t CFtpFileFind::GetLength() const
{
    return Current().size;
}

ListedTime CFtpFileFind::GetLastWriteTime() const
{
    return Current().time;
}
