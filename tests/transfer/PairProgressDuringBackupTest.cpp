#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"

namespace {

// A whole backup through the Backup button: the scan's total and the walk's examined bytes
// meet on the pair display.
class PairProgressDuringBackup : public testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(m_local / "a/x", std::string(3000, 'x'));
        WriteFile(m_local / "b/y", std::string(5000, 'y'));
        WriteFile(m_local / "z", std::string(100, 'z'));
        m_harness.EnterServer(m_server.Address(), m_server.User(), m_server.Password());
        m_harness.EnterPair(1, m_local.Path(), m_server.ServerPath("backup"));
    }
    void Backup() { m_harness.dialog.OnCommand(ids::kOk); }

    // The pair's counters, its bar and its two size figures at the end of the run.
    void ExpectPairDisplay(std::int64_t total, std::int64_t checked, const char* totalText, const char* checkedText)
    {
        const ScriptedView& view = m_harness.view;
        EXPECT_EQ(m_harness.dialog.m_nTotalBytes.load(), total);
        EXPECT_EQ(m_harness.dialog.m_nCheckedBytes, checked);
        EXPECT_EQ(view.BarRange(ids::PairBar(1)), total);
        EXPECT_EQ(view.BarPos(ids::PairBar(1)), checked);
        EXPECT_EQ(m_harness.view.GetText(ids::kTotal), totalText);
        EXPECT_EQ(m_harness.view.GetText(ids::kChecked), checkedText);
    }

    FtpServerFixture m_server;
    TempDir m_local;
    DialogHarness m_harness;
};

TEST_F(PairProgressDuringBackup, EndsWithTheBarFullWhenEveryCountedFileWasExamined)
{
    Backup();

    ExpectPairDisplay(8100, 8100, "8.100K", "8.100K");
    EXPECT_FALSE(m_harness.view.GetText(ids::kSpeed).empty());
}

// The scan counts hidden files, the walk never examines them.
TEST_F(PairProgressDuringBackup, EndsShortOfFullWhenHiddenFilesAreCounted)
{
    WriteFile(m_local / ".hidden", std::string(1000, 'h'));
    WriteFile(m_local / ".cache/blob", std::string(900, 'c'));

    Backup();

    ExpectPairDisplay(10000, 8100, "10.000K", "8.100K");
    EXPECT_FALSE(m_server.Exists("backup/.hidden"));
}

}  // namespace
