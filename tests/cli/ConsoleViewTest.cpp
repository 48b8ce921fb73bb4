// The view of a run without a window: the log as lines on stdout, boxes on stderr, questions
// answered No.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/ConsoleView.h"
#include "control/BackupDlg.h"
#include "support/TempDir.h"

namespace {

// One stream in memory, its text read back after each step.
class CapturedStream {
public:
    CapturedStream() : m_pFile(open_memstream(&m_pBuffer, &m_nSize)) {}
    ~CapturedStream()
    {
        std::fclose(m_pFile);
        std::free(m_pBuffer);
    }
    std::FILE* File() { return m_pFile; }
    std::string Text()
    {
        std::fflush(m_pFile);
        return std::string(m_pBuffer, m_nSize);
    }

private:
    char* m_pBuffer = nullptr;
    std::size_t m_nSize = 0;
    std::FILE* m_pFile;
};

class ConsoleViewTest : public testing::Test {
protected:
    CapturedStream out;
    CapturedStream err;
    ConsoleView view{out.File(), err.File()};
    TempDir profileFolder;
    CBackupDlg dialog{view, AppEnvironment{"Marovinde", profileFolder / "Marovinde.INI", nullptr, false, profileFolder / "logs"}};
};

TEST_F(ConsoleViewTest, EachAppendedLogLineIsOneLineOnStdoutAsItComes)
{
    dialog.AppendLog("CheckDir /backup");
    EXPECT_EQ(out.Text(), "CheckDir /backup\n");
    dialog.m_edtLog.SetWindowText("");  // a restore empties the pane: nothing to print
    // A name may hold a line break or a terminal's escape sequence; neither reaches the terminal.
    dialog.AppendLog("Copy /backup/a\nb\x1b]0;title\x07\xc2\x9b" "2J");
    EXPECT_EQ(out.Text(), "CheckDir /backup\nCopy /backup/a\\x0Ab\\x1B]0;title\\x07\\xC2\\x9B2J\n");
    EXPECT_EQ(err.Text(), "");
}

TEST_F(ConsoleViewTest, BoxTextsGoToStderrWithTheirLineBreaks)
{
    dialog.MessageBox("530-Not allowed.\r\n530 Login incorrect.");
    EXPECT_EQ(err.Text(), "530-Not allowed.\n530 Login incorrect.\n");
    EXPECT_EQ(out.Text(), "");
}

TEST_F(ConsoleViewTest, AQuestionIsAnsweredNoAndItsTextShown)
{
    EXPECT_FALSE(view.AskedQuestion());
    EXPECT_FALSE(dialog.AskQuestion("Accept the certificate?"));
    EXPECT_TRUE(view.AskedQuestion());
    const std::string shown = err.Text();
    EXPECT_TRUE(shown.starts_with("Accept the certificate?\n")) << shown;
    EXPECT_NE(shown.find("answered No"), std::string::npos) << shown;
}

TEST_F(ConsoleViewTest, SettingsPassThroughItsControlsAsThroughTheWindows)
{
    WriteFile(profileFolder / "Marovinde.INI",
              "[Server]\nName=ftp.example.org\nKanji=7\nPassive=1\n[Folder2]\nCheck=1\nLocal=/data\nRemote=/b\n");
    dialog.OnInitDialog();
    dialog.UpdateData(true);
    EXPECT_EQ(dialog.m_strServer, "ftp.example.org");
    EXPECT_EQ(dialog.m_nKanji, -1);  // no such item in the drop-down list
    EXPECT_EQ(dialog.m_bPassive, 1);
    EXPECT_EQ(dialog.m_bCheck[2], 1);
    EXPECT_EQ(dialog.m_strLocal[2], "/data");
    EXPECT_EQ(dialog.m_strRemote[2], "/b");
}

}  // namespace
