#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "control/ControlValueView.h"
#include "platform/TextCodec.h"  // PrintableText

class CBackupDlg;

// The view of a run without a window. The log pane is the output: each line goes to out as
// it is appended, and the pane itself stays empty. Box texts go to err. A question, which
// only a person can answer, is answered No, its text goes to err, and the run counts as
// failed. When err is a terminal it also shows one progress line (files copied, bytes
// checked of the total, speed, time left), redrawn in place. The other controls only hold
// what is put into them, so the settings pass through them as through the window's.
class ConsoleView : public ControlValueView {
public:
    ConsoleView(std::FILE* out, std::FILE* err);

    // The dialog that the Exit command of a stop signal reaches.
    void Attach(CBackupDlg& dialog) { m_pDialog = &dialog; }
    // Writes a line of the program's own to err, after clearing the progress line.
    void Notice(const std::string& text);
    // Clears the progress line, at the end of the run.
    void EndProgress();
    bool AskedQuestion() const { return m_bAskedQuestion; }

    // DialogView
    void SetText(int id, const std::string& text) override;
    std::string GetText(int id) override;
    void TrimAndAppend(int id, std::size_t drop, const std::string& tail) override;
    void EnableControl(int, bool) override {}
    void SetBarRange(int, std::uint32_t) override {}
    void SetBarPos(int, std::int64_t) override {}
    int GetLineCount(int) override { return 1; }
    void ScrollLines(int, int) override {}
    void ShowInfo(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    // Nobody is there to trust a server's certificate: one the system does not vouch for
    // (and the profile has not pinned) is refused with its reasons.
    bool CanAsk() override { return false; }
    bool BrowseForFolder(CFolderPicker&) override { return false; }
    void ShowAbout() override {}
    void PumpMessages() override;
    void EndDialog(int) override {}

private:
    void WriteLine(std::FILE* stream, std::string_view text);
    void WriteLogLine(const std::string& line);
    void ClearProgress();
    void DrawProgress();

    std::FILE* m_pOut;
    std::FILE* m_pErr;
    bool m_bErrIsTerminal;
    CBackupDlg* m_pDialog = nullptr;
    bool m_bAskedQuestion = false;
    bool m_bStopSent = false;
    int m_nCopyLines = 0;  // the "Copy" lines logged
    bool m_bProgressShown = false;
    std::chrono::steady_clock::time_point m_lastDraw{};
};
