/*
 * Carries out file and folder operations on a server over one SSH connection. An operation builds
 * a request, sends it through Impl and has the reply judged there. Most refusals come back as
 * false or an empty optional with the words in m_strLastRefusal, while ReadDirectory and Open
 * raise them. Requests that need nothing from each other's answers are sent together and awaited
 * afterwards, which saves round trips. No operation may follow Close, because the channel they all
 * send on is gone by then.
 */
#include "ftp/SftpSession.h"

#include <algorithm>
#include <limits>

#include "ftp/InternetException.h"
#include "ftp/SftpRequests.h"

using sftp::Type;

namespace {
constexpr const char* kPosixRename = "posix-rename@openssh.com";
}  // namespace

std::unique_ptr<SftpSession> SftpSession::Connect(const SshTarget& target, const std::string& password,
                                                  const FtpTimeouts& timeouts, FtpWaitHook waitHook,
                                                  const SshHostKeyPolicy& policy)
{
    auto impl = std::make_unique<Impl>(timeouts, std::move(waitHook));
    impl->transport.Open(target, password, policy);
    // The channel runs over the transport, so it can be made only once Open has connected and
    // logged in.
    impl->channel = std::make_unique<SftpChannel>(impl->transport);
    // The constructor is private, out of reach of make_unique, hence the plain new.
    return std::unique_ptr<SftpSession>(new SftpSession(std::move(impl)));
}

SftpSession::SftpSession(std::unique_ptr<Impl> impl) : m_pImpl(std::move(impl))
{
    // Impl writes refusals through this pointer, which is null until here, so no reply may be
    // judged earlier. It stays valid because a session can be neither copied nor moved.
    m_pImpl->lastRefusal = &m_strLastRefusal;
}

// Defaulted here rather than in the header, because destroying the unique_ptr needs Impl to be a
// complete type.
SftpSession::~SftpSession() = default;

void SftpSession::Close()
{
    if (!m_pImpl || !m_pImpl->transport.IsOpen()) return;
    // The channels are closed before the transport, which still has to carry their closing
    // messages.
    if (m_pImpl->second) m_pImpl->second->Close();
    m_pImpl->second.reset();
    if (m_pImpl->channel) m_pImpl->channel->Close();
    m_pImpl->channel.reset();
    m_pImpl->transport.Close();
}

namespace {
std::optional<std::string> OnlyName(SftpSession::Impl& impl, const sftp::Reply& reply, const std::string& path)
{
    if (!impl.Accepted(reply, Type::Name, path)) return std::nullopt;
    std::vector<sftp::NameEntry> names = impl.NamesOf(reply);
    // The caller needs exactly one path: with no names front() would have nothing to give, and
    // with several the answer would be ambiguous.
    if (names.size() != 1) impl.transport.Fail("SFTP REALPATH answered with " + std::to_string(names.size()) + " names");
    return std::move(names.front().name);
}

// STAT follows symbolic links, so the attributes are those of the link's target.
std::optional<sftp::Attributes> StatOf(SftpSession::Impl& impl, const std::string& path)
{
    const sftp::Reply reply = impl.Ask(impl.Request(Type::Stat).Bytes(path));
    if (!impl.Accepted(reply, Type::Attrs, path)) return std::nullopt;
    return impl.AttributesOf(reply);
}
}  // namespace

std::optional<std::string> SftpSession::RealPath(const std::string& path)
{
    return OnlyName(*m_pImpl, m_pImpl->Ask(m_pImpl->Request(Type::Realpath).Bytes(path)), path);
}

std::optional<std::string> SftpSession::FolderRealPath(const std::string& path)
{
    Impl& impl = *m_pImpl;
    // All three requests go out before the first wait. The first Send also discards a folder kept
    // from an earlier call, and folderAhead is filled only after the last one, since a further
    // Send would discard it too.
    const std::uint32_t stat = impl.Send(impl.Request(Type::Stat).Bytes(path));
    const std::uint32_t real = impl.Send(impl.Request(Type::Realpath).Bytes(path));
    const std::uint32_t open = impl.Send(impl.Request(Type::Opendir).Bytes(path));
    const sftp::Reply statReply = impl.channel->Await(stat);
    const sftp::Reply realReply = impl.channel->Await(real);
    const sftp::Reply openReply = impl.channel->Await(open);
    // Opened ahead, the folder's listing waits only for its entries. A refusal of the open is
    // the listing's to report, when it comes.
    if (openReply.type == Type::Handle) impl.folderAhead = Impl::FolderAhead{{}, impl.HandleOf(openReply)};
    std::optional<std::string> folder;
    // The STAT is judged first, so its refusal is the one reported for a missing path, and the
    // REALPATH reply is then not judged at all. For a path that is no folder the server has
    // refused nothing, so the text is made up here.
    if (impl.Accepted(statReply, Type::Attrs, path)) {
        if (impl.AttributesOf(statReply).IsDirectory())
            folder = OnlyName(impl, realReply, path);
        else
            m_strLastRefusal = path + ": Not a directory";
    }
    if (folder && impl.folderAhead)
        impl.folderAhead->realPath = *folder;
    else
        impl.TakeFolderAhead({});
    return folder;
}

std::optional<std::uint64_t> SftpSession::FileSize(const std::string& path)
{
    // closedSize has to be looked at before StatOf, whose Send discards it.
    if (const auto closed = std::move(m_pImpl->closedSize); closed && closed->first == path) return closed->second;
    const std::optional<sftp::Attributes> attributes = StatOf(*m_pImpl, path);
    return attributes ? attributes->size : std::nullopt;
}

std::optional<std::int64_t> SftpSession::ModificationTime(const std::string& path)
{
    const std::optional<sftp::Attributes> attributes = StatOf(*m_pImpl, path);
    // Nothing is returned both for a refusal and for attributes that came without a time; only the
    // refusal changes LastRefusal.
    if (!attributes || !attributes->modified) return std::nullopt;
    return static_cast<std::int64_t>(*attributes->modified);
}

std::vector<SftpEntry> SftpSession::ReadDirectory(const std::string& path)
{
    Impl& impl = *m_pImpl;
    std::string handle;
    // The match is on the resolved path. After FolderRealPath("docs") gave "/srv/docs", listing
    // "/srv/docs" takes the open handle, while listing "docs" closes it and opens the folder
    // again.
    if (std::optional<std::string> ahead = impl.TakeFolderAhead(path)) {
        handle = std::move(*ahead);
    } else {
        const sftp::Reply opened = impl.Ask(impl.Request(Type::Opendir).Bytes(path));
        if (!impl.Accepted(opened, Type::Handle, path)) impl.RaiseRefusal();
        handle = impl.HandleOf(opened);
    }
    // Two READDIRs in flight: a folder that fits in one reply is read, and its end seen, in
    // one round trip.
    std::uint32_t next = impl.Send(impl.Request(Type::Readdir).Bytes(handle));
    std::uint32_t after = impl.Send(impl.Request(Type::Readdir).Bytes(handle));
    std::vector<SftpEntry> entries;
    for (;;) {
        const sftp::Reply reply = impl.channel->Await(next);
        if (Impl::IsEnd(reply)) break;
        if (!impl.Accepted(reply, Type::Name, path)) {
            // The second READDIR is still unanswered, so its reply is given up before the handle
            // is closed.
            impl.channel->Forget(after);
            impl.channel->Forget(impl.Send(impl.Request(Type::Close).Bytes(handle)));
            impl.RaiseRefusal();
        }
        for (sftp::NameEntry& name : impl.NamesOf(reply)) {
            if (name.name == "." || name.name == "..") continue;
            SftpEntry entry;
            entry.name = std::move(name.name);
            entry.isDirectory = name.attributes.IsDirectory();
            entry.isLink = name.attributes.IsLink();
            // A size or time the server left out becomes 0 and cannot be told from a real zero.
            entry.size = name.attributes.size.value_or(0);
            entry.modified = name.attributes.modified.value_or(0);
            entries.push_back(std::move(entry));
        }
        // The request already in flight is awaited next and a new one is queued behind it. A
        // folder that fits in one reply thus costs three READDIRs: the first brings the names, the
        // second the end, and the third is forgotten below.
        next = after;
        after = impl.Send(impl.Request(Type::Readdir).Bytes(handle));
    }
    impl.channel->Forget(after);
    // Nothing waits for the close: the server answers it before anything asked after it.
    impl.channel->Forget(impl.Send(impl.Request(Type::Close).Bytes(handle)));
    return entries;
}

bool SftpSession::MakeDirectory(const std::string& path)
{
    sftp::Attributes mode;
    // Octal: the owner may do everything, others may list and enter. The server's umask may still
    // narrow it.
    mode.permissions = 0755;
    return m_pImpl->Succeeded(m_pImpl->Ask(m_pImpl->Request(Type::Mkdir).Bytes(path).Attrs(mode)), path);
}

bool SftpSession::RemoveDirectory(const std::string& path)
{
    return m_pImpl->Succeeded(m_pImpl->Ask(m_pImpl->Request(Type::Rmdir).Bytes(path)), path);
}

bool SftpSession::Remove(const std::string& path)
{
    return m_pImpl->Succeeded(m_pImpl->Ask(m_pImpl->Request(Type::Remove).Bytes(path)), path);
}

namespace {
sftp::Attributes TimesOf(std::int64_t utc)
{
    sftp::Attributes times;
    // The protocol's time field is an unsigned 32-bit number, so times outside it are clamped
    // rather than wrapped: -5 becomes 0, and 5000000000 becomes 4294967295.
    times.modified = static_cast<std::uint32_t>(std::clamp<std::int64_t>(utc, 0, std::numeric_limits<std::uint32_t>::max()));
    return times;
}
}  // namespace

bool SftpSession::Rename(const std::string& from, const std::string& to, bool* pNewNameRefused,
                         std::optional<std::int64_t> utc)
{
    Impl& impl = *m_pImpl;
    if (pNewNameRefused) *pNewNameRefused = false;
    // The server answers in order: the time is set before the rename is tried.
    if (utc) impl.channel->Forget(impl.Send(impl.Request(Type::Setstat).Bytes(from).Attrs(TimesOf(*utc))));
    const bool replaces = impl.channel->Offers(kPosixRename, "1");
    // The extension travels as an EXTENDED request whose first field is its name; the two paths
    // follow in the same order as in a plain RENAME.
    sftp::PacketWriter request = impl.Request(replaces ? Type::Extended : Type::Rename);
    if (replaces) request.Bytes(kPosixRename);
    if (impl.Succeeded(impl.Ask(request.Bytes(from).Bytes(to)), to)) return true;
    // A rename that replaces files can have met no file under the new name: only its folder
    // can have been missing. Any other refusal is no reason to remove what holds the name.
    if (pNewNameRefused && (!replaces || impl.lastRefusalCode == sftp::kNoSuchFile)) {
        // StatOf records its own refusal when from is missing, so the rename's words are saved and
        // put back for the caller.
        const std::string refusal = m_strLastRefusal;
        *pNewNameRefused = StatOf(impl, from).has_value();
        m_strLastRefusal = refusal;
    }
    return false;
}

bool SftpSession::SetModificationTime(const std::string& path, std::int64_t utc)
{
    return m_pImpl->Succeeded(m_pImpl->Ask(m_pImpl->Request(Type::Setstat).Bytes(path).Attrs(TimesOf(utc))), path);
}

std::unique_ptr<SftpFile> SftpSession::Open(const std::string& path, bool write, std::uint64_t offset)
{
    Impl& impl = *m_pImpl;
    // A write from offset 0 starts the file afresh. One from a later offset leaves out the
    // truncate flag, so the bytes already on the server are kept and the upload can resume.
    const std::uint32_t flags =
        write ? sftp::kWrite | sftp::kCreate | (offset == 0 ? std::uint32_t{sftp::kTruncate} : 0) : std::uint32_t{sftp::kRead};
    sftp::Attributes mode;
    // Meant for a file this open creates: the owner may write it, others only read.
    mode.permissions = 0644;
    const std::uint32_t open = impl.Send(impl.Request(Type::Open).Bytes(path).U32(flags).Attrs(mode));
    // A file read is asked its size with the open, so the first reads cover it and its end.
    const std::optional<std::uint32_t> stat =
        write ? std::nullopt : std::optional(impl.Send(impl.Request(Type::Stat).Bytes(path)));
    // Both replies are awaited before the open is judged, so a refused open leaves no STAT answer
    // unclaimed.
    const sftp::Reply opened = impl.channel->Await(open);
    std::optional<std::uint64_t> size;
    if (stat) {
        const sftp::Reply attributes = impl.channel->Await(*stat);
        // A refused STAT is no failure of the open: the size just stays unknown and LastRefusal is
        // not touched.
        if (attributes.type == Type::Attrs) size = impl.AttributesOf(attributes).size;
    }
    if (!impl.Accepted(opened, Type::Handle, path)) impl.RaiseRefusal();
    // The file keeps a reference to this session, so the session has to outlive it.
    return std::unique_ptr<SftpFile>(new SftpFile(*this, path, impl.HandleOf(opened), write, offset, size));
}
