#include "control/BackupDlg.h"

#include <algorithm>

#include "ftp/InternetException.h"
#include "sync/SharedTransfers.h"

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

namespace {
// The reply code a failure's text begins with ("421 Timeout.", "421-..."), else 0.
int ReplyCodeOf(const std::string& text)
{
    if (text.size() < 3 || !std::all_of(text.begin(), text.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    if (text.size() > 3 && text[3] != ' ' && text[3] != '-') return 0;
    return std::stoi(text.substr(0, 3));
}
}  // namespace

void CBackupDlg::NoteFailure(const CInternetException& failure)
{
    if (!m_lastRun.strFirstBox.empty()) return;
    m_lastRun.bMayPassWithTime = false;
    if (failure.IsAbandoned() || failure.IsRefusedForGood()) return;
    std::string text;
    failure.GetErrorMessage(text);
    // The server's own words: 4xx says "not now", 5xx "not so".
    if (const int code = ReplyCodeOf(text); code != 0) {
        m_lastRun.bMayPassWithTime = code >= 400 && code < 500;
        return;
    }
    // The layer's own words: a connection that could not be made, broke or timed out.
    m_lastRun.bMayPassWithTime = !failure.IsConnectionUsable() || failure.IsDataConnectionFailure();
}

void CBackupDlg::PumpMessages() { m_view.PumpMessages(); }

void CBackupDlg::MessageBox(const std::string& text)
{
    // A failure box of the walk stops the pair. The transfers handed out before it come first
    // in the plan's order: where one of them failed, its box is the one shown.
    if (m_pSharedTransfers != nullptr && m_pSharedTransfers->ShowsEarlierFailure()) return;
    if (m_lastRun.strFirstBox.empty()) {
        m_lastRun.strFirstBox = text;
        m_lastRun.nBoxPair = m_nRunPair;
    }
    Record("Box: " + text);
    m_view.ShowInfo(text);
}

bool CBackupDlg::AskQuestion(const std::string& text)
{
    if (!m_lastRun.bAsked) {
        m_lastRun.strFirstQuestion = text;
        m_lastRun.nQuestionPair = m_nRunPair;
    }
    m_lastRun.bAsked = true;
    Record("Question: " + text);
    const bool yes = m_view.AskYesNo(text);
    Record(yes ? "Answer: Yes" : "Answer: No");
    return yes;
}
