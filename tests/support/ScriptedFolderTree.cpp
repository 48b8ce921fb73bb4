/*
 * Answers a scripted FTP server's commands from a folder tree held in memory, which a test can
 * fill, change and inspect while clients are connected. The tree is one ordered map from absolute
 * path to entry, and clients' paths are resolved against their session's current folder, the
 * test's own against "/". Install registers the handlers; they and the public methods share the
 * map under m_mutex. Current, HookOf, HasChildren and ListingOf take no lock themselves, so their
 * callers hold it. Hooks and data transfers run with the lock released.
 */
#include "support/ScriptedFolderTree.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace {
using Session = ScriptedFtpServer::Session;

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// gmtime_r fills the caller's own struct, so threads formatting times at once share no buffer.
std::tm UtcFields(std::int64_t time)
{
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm fields{};
    gmtime_r(&t, &fields);
    return fields;
}

// "Jan  2 05:55" within half a year of now, "Jan  2  2025" otherwise, as ls shows them.
std::string ListedTime(std::int64_t time)
{
    char text[32] = "";
    const std::tm fields = UtcFields(time);
    // 182 days is 15724800 seconds. A file 200 days old shows its year and loses its time of day;
    // one stamped up to an hour ahead of now still shows hour and minute.
    const bool recent = time > Now() - 182 * 86400 && time < Now() + 3600;
    std::strftime(text, sizeof text, recent ? "%b %e %H:%M" : "%b %e  %Y", &fields);
    return text;
}

// Bytes beyond ASCII as "?": a whole UTF-8 sequence as one, any other such byte as one.
std::string WithQuestionMarks(const std::string& name)
{
    std::string shown;
    for (std::size_t i = 0; i < name.size();) {
        // Plain char may be signed, and a byte such as 0xE3 would then be negative and pass for
        // ASCII below.
        const auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            shown += name[i++];
            continue;
        }
        // The lead byte tells the length. The UTF-8 bytes E3 81 82 become one "?", while the
        // Shift-JIS bytes 82 A0 become two, since neither can lead a sequence.
        const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
        // A sequence cut off by the end of the name does not count, which also keeps name[i + k]
        // within bounds.
        bool sequence = length > 1 && i + length <= name.size();
        for (std::size_t k = 1; sequence && k < length; ++k)
            sequence = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
        shown += '?';
        // After a broken sequence only the lead byte is consumed, so E3 41 gives "?A" and the
        // ASCII letter survives.
        i += sequence ? length : 1;
    }
    return shown;
}
}  // namespace

ScriptedFolderTree::ScriptedFolderTree(ScriptedFtpServer& server, Listing listing)
    : m_server(server), m_listing(listing)
{
    // The root must exist before the handlers do: MKD and STOR look up the parent's entry, and for
    // a top-level name that is "/".
    m_entries["/"] = Entry{true, {}, Now()};
    Install(server);
}

// Gives the one spelling used as a map key: absolute, without ".", ".." or doubled slashes, and
// without a trailing slash except for "/" itself. "../b" seen from "/a/c" gives "/a/b". An empty
// path gives the current folder, and ".." at the root stays there.
std::string ScriptedFolderTree::Resolve(const std::string& path, const std::string& current)
{
    std::vector<std::string> parts;
    const std::string full = path.starts_with("/") ? path : current + "/" + path;
    std::size_t begin = 0;
    while (begin <= full.size()) {
        std::size_t end = full.find('/', begin);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(begin, end - begin);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        begin = end + 1;
    }
    std::string resolved;
    for (const std::string& part : parts) resolved += "/" + part;
    return resolved.empty() ? "/" : resolved;
}

// Needs a path from Resolve. "/a/b" gives "/a", and both "/a" and "/" give "/", which is what ends
// the loops that climb to the root.
std::string ScriptedFolderTree::Parent(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ScriptedFolderTree::LastName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool ScriptedFolderTree::HasChildren(const std::string& folder) const
{
    // The root's own entry is in the map too, so one entry means an empty tree.
    if (folder == "/") return m_entries.size() > 1;
    // With the slash, "/ab" is not taken for a child of "/a". Keys are sorted, so the first one
    // not below "/a/" settles whether any child exists.
    const std::string prefix = folder + "/";
    const auto next = m_entries.lower_bound(prefix);
    return next != m_entries.end() && next->first.starts_with(prefix);
}

// One line for each direct child in the order of the true paths, each ended by CRLF; an empty
// folder gives an empty string.
std::string ScriptedFolderTree::ListingOf(const std::string& folder) const
{
    std::string listing;
    for (const auto& [path, entry] : m_entries) {
        if (path == "/" || Parent(path) != folder) continue;
        const bool marked = m_listing == Listing::NonAsciiAsQuestionMarks ||
                            (m_listing == Listing::FileNamesNonAsciiAsQuestionMarks && !entry.folder);
        // Only the name shown changes. The key keeps its real bytes, so a command that sends the
        // "?" form back does not find the entry.
        const std::string name = marked ? WithQuestionMarks(LastName(path)) : LastName(path);
        char head[96];
        std::snprintf(head, sizeof head, "%s    1 0        0        %8zu ", entry.folder ? "drwxr-xr-x" : "-rw-r--r--",
                      entry.folder ? std::size_t{4096} : entry.content.size());
        listing += head + ListedTime(entry.time) + " " + name + "\r\n";
    }
    return listing;
}

void ScriptedFolderTree::MakeFolder(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    const std::string at = Resolve(path, "/");
    // Missing ancestors are created, unlike in MKD; try_emplace leaves those already there with
    // their times.
    for (std::string parent = Parent(at); parent != "/"; parent = Parent(parent))
        m_entries.try_emplace(parent, Entry{true, {}, Now()});
    m_entries[at] = Entry{true, {}, Now()};
}

void ScriptedFolderTree::PutFile(const std::string& path, std::string content, std::int64_t time)
{
    std::lock_guard lock(m_mutex);
    const std::string at = Resolve(path, "/");
    for (std::string parent = Parent(at); parent != "/"; parent = Parent(parent))
        m_entries.try_emplace(parent, Entry{true, {}, Now()});
    // Replaces whatever entry stood at this path, its content and time included.
    m_entries[at] = Entry{false, std::move(content), time};
}

void ScriptedFolderTree::SetTime(const std::string& path, std::int64_t time)
{
    std::lock_guard lock(m_mutex);
    // at() throws std::out_of_range when the path has no entry, so a mistyped path fails the test
    // instead of creating something.
    m_entries.at(Resolve(path, "/")).time = time;
}

bool ScriptedFolderTree::IsFolder(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(Resolve(path, "/"));
    return found != m_entries.end() && found->second.folder;
}

bool ScriptedFolderTree::IsFile(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(Resolve(path, "/"));
    return found != m_entries.end() && !found->second.folder;
}

// A missing path and a folder both give an empty string, as an empty file does; IsFile tells them
// apart.
std::string ScriptedFolderTree::Content(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(Resolve(path, "/"));
    return found == m_entries.end() ? std::string() : found->second.content;
}

std::int64_t ScriptedFolderTree::Time(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return m_entries.at(Resolve(path, "/")).time;
}

// Files and folders directly inside, by their true names whatever the listing style. A missing
// folder gives an empty set.
std::set<std::string> ScriptedFolderTree::Names(const std::string& folder) const
{
    std::lock_guard lock(m_mutex);
    const std::string at = Resolve(folder, "/");
    std::set<std::string> names;
    for (const auto& [path, entry] : m_entries)
        if (path != "/" && Parent(path) == at) names.insert(LastName(path));
    return names;
}

std::string ScriptedFolderTree::Current(const Session& s) const
{
    const auto found = m_current.find(s.Number());
    return found == m_current.end() ? "/" : found->second;
}

// A later hook for the same verb replaces the earlier one. Only the RETR and LIST handlers consult
// hooks.
void ScriptedFolderTree::Before(const std::string& verb, Hook hook)
{
    std::lock_guard lock(m_mutex);
    m_hooks[verb] = std::move(hook);
}

// Returns a copy, so the handler can call it after giving up the lock; an empty Hook means there
// is none.
ScriptedFolderTree::Hook ScriptedFolderTree::HookOf(const std::string& verb) const
{
    const auto found = m_hooks.find(verb);
    return found == m_hooks.end() ? Hook() : found->second;
}

void ScriptedFolderTree::RefuseMdtm()
{
    std::lock_guard lock(m_mutex);
    m_bMdtmRefused = true;
}

// The handlers capture this, so the tree must live as long as the server may call them.
void ScriptedFolderTree::Install(ScriptedFtpServer& server)
{
    server.OnGreeting([this](Session& s, const std::string&) {
        {
            std::lock_guard lock(m_mutex);
            m_current[s.Number()] = "/";
        }
        s.Reply(220, "Scripted folder tree ready.");
    });
    server.On("FEAT", [](Session& s, const std::string&) {
        // MLST is not named, so a client that goes by FEAT lists with LIST.
        s.Send("211-Features:\r\n EPSV\r\n PASV\r\n REST STREAM\r\n MDTM\r\n SIZE\r\n211 Ok\r\n");
    });
    server.On("CWD", [this](Session& s, const std::string& path) {
        std::lock_guard lock(m_mutex);
        const std::string at = Resolve(path, Current(s));
        const auto found = m_entries.find(at);
        if (found == m_entries.end() || !found->second.folder) return s.Reply(550, "No such directory.");
        m_current[s.Number()] = at;
        s.Reply(250, "OK.");
    });
    server.On("CDUP", [this](Session& s, const std::string&) {
        std::lock_guard lock(m_mutex);
        // At the root this stays at "/" and still answers 250.
        m_current[s.Number()] = Resolve("..", Current(s));
        s.Reply(250, "OK.");
    });
    server.On("PWD", [this](Session& s, const std::string&) {
        std::lock_guard lock(m_mutex);
        s.Send("257 \"" + Current(s) + "\"\r\n");
    });
    server.On("MKD", [this](Session& s, const std::string& path) {
        std::lock_guard lock(m_mutex);
        const std::string at = Resolve(path, Current(s));
        const auto parent = m_entries.find(Parent(at));
        if (m_entries.contains(at) || parent == m_entries.end() || !parent->second.folder)
            return s.Reply(550, "Can't create directory.");
        m_entries[at] = Entry{true, {}, Now()};
        s.Send("257 \"" + at + "\"\r\n");
    });
    server.On("RMD", [this](Session& s, const std::string& path) {
        std::lock_guard lock(m_mutex);
        const std::string at = Resolve(path, Current(s));
        const auto found = m_entries.find(at);
        if (at == "/" || found == m_entries.end() || !found->second.folder || HasChildren(at))
            return s.Reply(550, "Can't remove directory.");
        m_entries.erase(found);
        s.Reply(250, "Removed.");
    });
    server.On("DELE", [this](Session& s, const std::string& path) {
        std::lock_guard lock(m_mutex);
        const auto found = m_entries.find(Resolve(path, Current(s)));
        if (found == m_entries.end() || found->second.folder) return s.Reply(550, "No such file.");
        m_entries.erase(found);
        s.Reply(250, "Deleted.");
    });
    server.On("STOR", [this](Session& s, const std::string& path) {
        std::string at;
        {
            // Checked before the 150 reply, so a refused upload opens no data connection. The lock
            // ends with this block, leaving the tree usable while data arrives.
            std::lock_guard lock(m_mutex);
            at = Resolve(path, Current(s));
            const auto parent = m_entries.find(Parent(at));
            const auto found = m_entries.find(at);
            if (parent == m_entries.end() || !parent->second.folder ||
                (found != m_entries.end() && found->second.folder))
                return s.Reply(553, "Can't open that file.");
        }
        s.Reply(150, "Ok to send data.");
        if (!s.OpenData()) return s.RefuseData();
        std::string content = s.ReceiveAllData();
        s.CloseData();
        {
            std::lock_guard lock(m_mutex);
            // The file appears, or changes, only once all data is in; until then the path keeps
            // its former state. Its time is the end of the upload.
            m_entries[at] = Entry{false, std::move(content), Now()};
        }
        s.Reply(226, "Transfer complete.");
    });
    server.On("RETR", [this](Session& s, const std::string& path) {
        std::string content;
        std::string at;
        Hook hook;
        {
            std::lock_guard lock(m_mutex);
            at = Resolve(path, Current(s));
            const auto found = m_entries.find(at);
            if (found == m_entries.end() || found->second.folder) return s.Reply(550, "No such file.");
            // Copied before the hook runs, so a hook that changes this file affects the next
            // download, not this one.
            content = found->second.content;
            hook = HookOf("RETR");
        }
        // Called without the lock, so a hook may use the tree's public methods, which lock. A
        // refusal it returns replaces the whole transfer.
        if (hook) {
            if (const std::optional<std::pair<int, std::string>> refusal = hook(s, at))
                return s.Reply(refusal->first, refusal->second);
        }
        s.Reply(150, "Opening data connection.");
        if (!s.OpenData()) return s.RefuseData();
        s.SendData(content);
        s.CloseData();
        s.Reply(226, "Transfer complete.");
    });
    server.On("RNFR", [this](Session& s, const std::string& path) {
        std::lock_guard lock(m_mutex);
        const std::string at = Resolve(path, Current(s));
        const auto found = m_entries.find(at);
        if (found == m_entries.end() || found->second.folder) return s.Reply(550, "No such file.");
        // Kept per session, so renames on two connections do not mix.
        m_renameFrom[s.Number()] = at;
        s.Reply(350, "Ready for RNTO.");
    });
    server.On("RNTO", [this](Session& s, const std::string& path) {
        std::lock_guard lock(m_mutex);
        // Without a preceding RNFR this yields an empty string, which is no key because keys start
        // with "/", so the reply is 550.
        const auto from = m_entries.find(m_renameFrom[s.Number()]);
        const std::string to = Resolve(path, Current(s));
        const auto parent = m_entries.find(Parent(to));
        if (from == m_entries.end() || parent == m_entries.end() || !parent->second.folder ||
            (m_entries.contains(to) && m_entries.at(to).folder))
            return s.Reply(550, "Rename failed.");
        Entry moved = std::move(from->second);
        // Erasing before inserting keeps the file when both names are the same. An existing file
        // at the target is overwritten, and the moved one keeps its time.
        m_entries.erase(from);
        m_entries[to] = std::move(moved);
        m_renameFrom.erase(s.Number());
        s.Reply(250, "Renamed.");
    });
    server.On("SIZE", [this](Session& s, const std::string& path) {
        std::lock_guard lock(m_mutex);
        const auto found = m_entries.find(Resolve(path, Current(s)));
        if (found == m_entries.end() || found->second.folder) return s.Reply(550, "No such file.");
        s.Reply(213, std::to_string(found->second.content.size()));
    });
    server.On("MDTM", [this](Session& s, const std::string& path) {
        std::lock_guard lock(m_mutex);
        // Tested first, so the answer is 502 even for a missing file.
        if (m_bMdtmRefused) return s.Reply(502, "Command not implemented.");
        const auto found = m_entries.find(Resolve(path, Current(s)));
        if (found == m_entries.end() || found->second.folder) return s.Reply(550, "No such file.");
        char text[32] = "";
        const std::tm fields = UtcFields(found->second.time);
        // UTC in 14 digits: time 1000000000 gives 20010909014640.
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &fields);
        s.Reply(213, text);
    });
    // "LIST -a" and "LIST" alike: every entry, no "." or "..".
    server.On("LIST", [this](Session& s, const std::string&) {
        std::string listing;
        std::string folder;
        Hook hook;
        {
            std::lock_guard lock(m_mutex);
            // The argument is ignored: the current folder is listed, as it stood before the hook
            // ran.
            folder = Current(s);
            listing = ListingOf(folder);
            hook = HookOf("LIST");
        }
        if (hook) {
            if (const std::optional<std::pair<int, std::string>> refusal = hook(s, folder))
                return s.Reply(refusal->first, refusal->second);
        }
        s.SendListing(listing);
    });
}
