#include "control/BackupDlg.h"

#include "ftp/InternetException.h"

namespace {
constexpr std::size_t kLogLimit = 8192;
constexpr std::size_t kLogKeep = 4096;
}  // namespace

void CBackupDlg::AppendLog(const std::string& line)
{
    // The file keeps what the pane will cut.
    Record(line);
    const std::string text = m_edtLog.GetWindowText();
    // The cut falls on a byte count whatever it splits.
    const std::size_t cut = text.size() > kLogLimit ? text.size() - kLogKeep : 0;
    const bool emptyAfterCut = text.size() == cut;
    // Only the two ends of the text change, so the pane redraws none of the lines it keeps.
    m_edtLog.TrimAndAppend(cut, emptyAfterCut ? line : "\r\n" + line);
    m_edtLog.LineScroll(m_edtLog.GetLineCount());
}

std::string CBackupDlg::DataConnectionHint(const CInternetException& failure) const
{
    // In active mode the server connects back to this machine for every listing and file: a
    // server that will not (PORT refused) or a router that lets no such connection in is
    // met at the first listing, and passive mode goes round both.
    if (m_bPassive || (!failure.IsDataPortRefused() && !failure.IsDataConnectionFailure())) return {};
    return "\n\nアクティブモードのデータ接続ができませんでした (サーバーかルーターが受け付けません)。"
           "PASSIVE にチェックを入れて、もう一度実行してください。";
}

void CBackupDlg::PumpMessages() { m_view.PumpMessages(); }

void CBackupDlg::MessageBox(const std::string& text)
{
    if (m_lastRun.strFirstBox.empty()) {
        m_lastRun.strFirstBox = text;
        m_lastRun.nBoxPair = m_nRunPair;
    }
    Record("Box: " + text);
    m_view.ShowInfo(text);
}

bool CBackupDlg::AskQuestion(const std::string& text)
{
    m_lastRun.bAsked = true;
    Record("Question: " + text);
    const bool yes = m_view.AskYesNo(text);
    Record(yes ? "Answer: Yes" : "Answer: No");
    return yes;
}
