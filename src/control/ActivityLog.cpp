#include "control/BackupDlg.h"

namespace {
constexpr std::size_t kLogLimit = 8192;
constexpr std::size_t kLogKeep = 4096;
}  // namespace

void CBackupDlg::AppendLog(const std::string& line)
{
    std::string text = m_edtLog.GetWindowText();
    // The cut falls on a byte count whatever it splits; the bound keeps each rewrite cheap.
    if (text.size() > kLogLimit) text.erase(0, text.size() - kLogKeep);
    if (!text.empty()) text += "\r\n";
    text += line;
    m_edtLog.SetWindowText(text);
    m_edtLog.LineScroll(m_edtLog.GetLineCount());
}

void CBackupDlg::PumpMessages() { m_view.PumpMessages(); }

void CBackupDlg::MessageBox(const std::string& text) { m_view.ShowInfo(text); }

bool CBackupDlg::AskQuestion(const std::string& text) { return m_view.AskYesNo(text); }
