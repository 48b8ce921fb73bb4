#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"

inline constexpr int kCodeMode = 0;
inline constexpr int kSjisMode = 1;
inline constexpr int kUtf8Mode = 2;

// Backups through the dialog's own command against a real server, once per server kind and
// name-coding mode. Settings are typed into the controls as a user would.
class BackupRunTest : public testing::TestWithParam<std::tuple<FtpServerFixture::Kind, int>> {
protected:
    void SetUp() override
    {
        const std::string why = FtpServerFixture::Unavailable(std::get<0>(GetParam()));
        if (!why.empty()) GTEST_SKIP() << why;
        m_pServer = std::make_unique<FtpServerFixture>(std::get<0>(GetParam()));
        harness.EnterServer(Server().Address(), Server().User(), Server().Password(), true, Mode());
    }
    void TearDown() override { m_pServer.reset(); }

    FtpServerFixture& Server() { return *m_pServer; }
    int Mode() const { return std::get<1>(GetParam()); }
    bool IsCodeMode() const { return Mode() == kCodeMode; }
    bool IsUtf8Mode() const { return Mode() == kUtf8Mode; }

    // Pair 1 from the local test folder to the server folder "remote" (relative to the
    // server's root), then one press of the Backup button. Returns the log lines of this run.
    std::vector<std::string> Backup(const std::string& remote = "backup")
    {
        harness.EnterPair(0, local.Path(), Server().ServerPath(remote));
        return Press(ids::kOk);
    }
    std::vector<std::string> Press(int command)
    {
        const std::size_t before = harness.view.LogLines().size();
        harness.dialog.OnCommand(command);
        const std::vector<std::string> all = harness.view.LogLines();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())),
                                        all.end());
    }
    // Dates every local file an hour back. A listing to the minute covers a local file only
    // when its minute began after the file was written, so files written in the minute of
    // their upload are copied once more by the next run.
    void AgeLocalFiles()
    {
        const long long anHourAgo = static_cast<long long>(std::time(nullptr)) - 3600;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(local.Path()))
            if (entry.is_regular_file()) SetFileTime(entry.path().string(), anHourAgo);
    }
    // A server path as the log shows it.
    std::string Shown(const std::string& relative) { return Server().ServerPath(relative); }

    static bool Has(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static std::ptrdiff_t IndexOf(const std::vector<std::string>& lines, const std::string& line)
    {
        const auto found = std::find(lines.begin(), lines.end(), line);
        return found == lines.end() ? -1 : found - lines.begin();
    }
    static std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix)
    {
        std::vector<std::string> found;
        for (const std::string& line : lines)
            if (line.starts_with(prefix)) found.push_back(line);
        return found;
    }

    TempDir local;
    DialogHarness harness;

private:
    std::unique_ptr<FtpServerFixture> m_pServer;
};

inline std::string BackupRunName(const testing::TestParamInfo<std::tuple<FtpServerFixture::Kind, int>>& info)
{
    const int mode = std::get<1>(info.param);
    return FtpServerKindName({std::get<0>(info.param), info.index}) +
           (mode == kCodeMode ? "_CODE" : mode == kSjisMode ? "_SJIS" : "_UTF8");
}

inline auto AllServersAndModes()
{
    return testing::Combine(testing::Values(FtpServerFixture::Kind::Pyftpdlib, FtpServerFixture::Kind::Vsftpd,
                                            FtpServerFixture::Kind::ProFtpd),
                            testing::Values(kCodeMode, kSjisMode, kUtf8Mode));
}
