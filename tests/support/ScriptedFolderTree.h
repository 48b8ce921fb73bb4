#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "support/ScriptedFtpServer.h"

// Folders and files kept in memory behind a ScriptedFtpServer, under their names exactly as
// they were sent, for servers whose listings a real server of ours does not give: CWD, CDUP,
// PWD, MKD, RMD (of an empty folder), DELE, STOR, RETR, RNFR and RNTO (of a file), SIZE,
// MDTM (UTC, to the second), FEAT, and LIST in the "ls -l" form with times to the minute,
// in UTC. Paths are absolute or relative to the current folder; "//a" is "/a".
//
// With Listing::NonAsciiAsQuestionMarks the listing shows every character beyond ASCII as
// "?" (a UTF-8 sequence as one, any other such byte as one), as BusyBox ftpd does as it
// builds by default: "日本語フォルダ" is stored as sent and listed as "???????". With
// Listing::FileNamesNonAsciiAsQuestionMarks only the names of files are listed so.
class ScriptedFolderTree {
public:
    enum class Listing { AsStored, NonAsciiAsQuestionMarks, FileNamesNonAsciiAsQuestionMarks };

    ScriptedFolderTree(ScriptedFtpServer& server, Listing listing);
    // Stops the server first: a session still under way (a further connection's, or one the
    // client has just let go of) would otherwise reach a tree that is gone.
    ~ScriptedFolderTree() { m_server.Stop(); }
    ScriptedFolderTree(const ScriptedFolderTree&) = delete;
    ScriptedFolderTree& operator=(const ScriptedFolderTree&) = delete;

    // Set up and looked at by the test, between runs.
    void MakeFolder(const std::string& path);
    void PutFile(const std::string& path, std::string content, std::int64_t time);
    void SetTime(const std::string& path, std::int64_t time);
    bool IsFolder(const std::string& path) const;
    bool IsFile(const std::string& path) const;
    std::string Content(const std::string& path) const;
    std::int64_t Time(const std::string& path) const;
    // The names in a folder, as stored.
    std::set<std::string> Names(const std::string& folder) const;
    // MDTM answered "502 Command not implemented." from now on.
    void RefuseMdtm();
    // Called on the session's thread before each LIST (with the folder listed) or RETR (with
    // the file), with the tree unlocked (it may wait): a reply given refuses the command with it.
    using Hook = std::function<std::optional<std::pair<int, std::string>>(ScriptedFtpServer::Session&,
                                                                         const std::string& path)>;
    void Before(const std::string& verb, Hook hook);

private:
    struct Entry {
        bool folder = false;
        std::string content;
        std::int64_t time = 0;
    };

    // Absolute and normal; a relative path from current.
    static std::string Resolve(const std::string& path, const std::string& current);
    // The session's current folder (each session has its own), under the lock.
    std::string Current(const ScriptedFtpServer::Session& s) const;
    Hook HookOf(const std::string& verb) const;  // under the lock
    static std::string Parent(const std::string& path);
    static std::string LastName(const std::string& path);
    bool HasChildren(const std::string& folder) const;
    std::string ListingOf(const std::string& folder) const;
    void Install(ScriptedFtpServer& server);

    ScriptedFtpServer& m_server;
    const Listing m_listing;
    mutable std::mutex m_mutex;  // guards everything below
    std::map<std::string, Entry> m_entries;  // by absolute path; "/" is the root
    std::map<int, std::string> m_current;     // by session number
    std::map<int, std::string> m_renameFrom;  // by session number
    std::map<std::string, Hook> m_hooks;  // by verb
    bool m_bMdtmRefused = false;
};
