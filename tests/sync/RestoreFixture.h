#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/TextCodec.h"
#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"
#include "sync/LocalTreeHelpers.h"
#include "sync/ServerLogin.h"
#include "sync/TimeZone.h"

namespace restore_test {

using namespace local_tree_test;

// What a folder tree holds, by path relative to its root: kind, bytes, mode and times.
struct DiskEntry {
    bool isDirectory = false;
    bool isLink = false;
    std::string content;  // a file's bytes, a link's target
    mode_t mode = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const DiskEntry&) const = default;
};
using DiskTree = std::map<std::string, DiskEntry>;

inline void AddTree(const std::string& root, const std::string& relative, DiskTree& tree)
{
    for (const std::string& name : ListingOrder(relative.empty() ? root : root + "/" + relative)) {
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        const std::string path = root + "/" + rel;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) continue;
        DiskEntry entry;
        entry.isDirectory = S_ISDIR(info.st_mode);
        entry.isLink = S_ISLNK(info.st_mode);
        entry.mode = info.st_mode & 07777;
        entry.mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        if (entry.isLink) {
            char target[4096];
            const ssize_t length = readlink(path.c_str(), target, sizeof target);
            entry.content.assign(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        } else if (!entry.isDirectory) {
            entry.content = ReadFile(path);
        }
        tree[rel] = entry;
        if (entry.isDirectory) AddTree(root, rel, tree);
    }
}

inline DiskTree Snapshot(const std::string& root)
{
    DiskTree tree;
    AddTree(root, "", tree);
    return tree;
}

// Names and bytes only: what a round trip has to bring back.
inline std::map<std::string, std::string> NamesAndBytes(const std::string& root)
{
    std::map<std::string, std::string> contents;
    for (const auto& [path, entry] : Snapshot(root)) contents[path] = entry.isDirectory ? "<folder>" : entry.content;
    return contents;
}

inline std::vector<std::string> Sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Bytes 0..255 over and over: a file whose copy shows any byte altered.
inline std::string EveryByte(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
    return bytes;
}

// A dialog that runs the restore walk of one pair against a real server, as its job would:
// logged in, run state running, the server folder in server form. Every run checks that the
// server's disk is left exactly as it was.
class RestoreBench {
public:
    explicit RestoreBench(const FtpServerFixture& server) : m_server(server) {}

    int Restore(const std::string& serverRelative = "pair")
    {
        const std::optional<std::string> serverFolder = Utf8ToCp932(m_server.ServerPath(serverRelative));
        EXPECT_TRUE(serverFolder.has_value());
        const DiskTree before = Snapshot(m_server.Root());
        int result = 0;
        {
            ServerLogin login(m_server);
            dialog.m_nRunState = kRunRunning;
            result = dialog.RestoreFolder(0, login.Get(), serverFolder.value_or(""), local);
            dialog.m_nRunState = kRunIdle;
        }
        EXPECT_EQ(Snapshot(m_server.Root()), before) << "the restore changed the server";
        return result;
    }

    // Queues one answer for each local entry of folder named in answers, in the order the
    // walk will meet them (the file system's order).
    void AnswerInListingOrder(const std::string& folder, const std::map<std::string, bool>& answers)
    {
        for (const std::string& name : ListingOrder(folder)) {
            const auto it = answers.find(name);
            if (it != answers.end()) harness.view.AnswerQuestions({it->second});
        }
    }

    std::string L(const std::string& relative) const { return local + "/" + relative; }
    std::vector<std::string> Log() const { return harness.view.LogLines(); }
    void ClearLog() { dialog.m_edtLog.SetWindowText(""); }

private:
    const FtpServerFixture& m_server;

public:
    DialogHarness harness;
    CBackupDlg& dialog = harness.dialog;
    TempDir disk;
    std::string local = disk / "local";
};

// Server times the tests set: listed with a year, so the walk's row time is the day's last
// second in Tokyo, the zone the tests run in.
inline const std::int64_t kOldTime = Tokyo(2020, 5, 6, 12, 34, 56);
inline const std::int64_t kOldRowTime = Tokyo(2020, 5, 6, 23, 59, 59);

}  // namespace restore_test
