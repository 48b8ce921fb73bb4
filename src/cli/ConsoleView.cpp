#include "cli/ConsoleView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "cli/StopSignals.h"
#include "control/BackupDlg.h"
#include "platform/TextCodec.h"

namespace {
// The progress line is redrawn at most this often.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);
// Moves to the start of the terminal's line and clears it.
constexpr char kClearLine[] = "\r\033[K";
}  // namespace

ConsoleView::ConsoleView(std::FILE* out, std::FILE* err)
    : m_pOut(out), m_pErr(err), m_bErrIsTerminal(fileno(err) >= 0 && isatty(fileno(err)) != 0)
{
}

void ConsoleView::WriteLine(std::FILE* stream, std::string_view text)
{
    ClearProgress();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    // As it happens, also into a pipe or a file: a log that is read while the run goes on.
    std::fflush(stream);
}

void ConsoleView::Notice(const std::string& text) { WriteLine(m_pErr, PrintableText(text, true)); }

void ConsoleView::WriteLogLine(const std::string& line)
{
    if (line.starts_with("Copy ")) ++m_nCopyLines;
    WriteLine(m_pOut, PrintableText(line, false));
}

// The log pane is kept empty, so each append hands over exactly its own line, with no line
// break before it; emptying the pane prints nothing.
void ConsoleView::SetText(int id, const std::string& text)
{
    if (id != ids::kLog) {
        ControlValueView::SetText(id, text);
    } else if (!text.empty()) {
        WriteLogLine(text);
    }
}

void ConsoleView::TrimAndAppend(int id, std::size_t drop, const std::string& tail)
{
    if (id == ids::kLog) {
        if (!tail.empty()) WriteLogLine(tail);
        return;
    }
    ControlValueView::TrimAndAppend(id, drop, tail);
}

std::string ConsoleView::GetText(int id)
{
    return id == ids::kLog ? std::string() : ControlValueView::GetText(id);
}

void ConsoleView::ShowInfo(const std::string& text) { Notice(text); }

bool ConsoleView::AskYesNo(const std::string& text)
{
    m_bAskedQuestion = true;
    Notice(text);
    Notice("(a question that needs the window: answered No, and the run counts as failed)");
    return false;
}

void ConsoleView::PumpMessages()
{
    if (!m_bStopSent && m_pDialog != nullptr && StopSignalReceived() != 0) {
        m_bStopSent = true;
        Notice(m_pDialog->Environment().appName + ": " + strsignal(StopSignalReceived()) +
               ": stopping the run");
        m_pDialog->OnCommand(ids::kCancel);
    }
    DrawProgress();
}

void ConsoleView::EndProgress() { ClearProgress(); }

void ConsoleView::ClearProgress()
{
    if (!m_bProgressShown) return;
    std::fputs(kClearLine, m_pErr);
    std::fflush(m_pErr);
    m_bProgressShown = false;
}

void ConsoleView::DrawProgress()
{
    if (!m_bErrIsTerminal) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastDraw < kProgressInterval) return;
    m_lastDraw = now;

    const bool dryRun = m_pDialog != nullptr && m_pDialog->Environment().dryRun;
    // A "Copy" line comes before its copy, which a stop or a failure may cut short: only the
    // copies that completed are counted, except in a dry run, which makes none.
    const int files = dryRun || m_pDialog == nullptr ? m_nCopyLines : m_pDialog->m_nFilesCopied;
    std::string line = std::to_string(files) + (dryRun ? " files to copy" : " files copied");
    const std::string checked = GetText(ids::kChecked);
    const std::string total = GetText(ids::kTotal);
    const std::string speed = GetText(ids::kSpeed);
    const std::string remain = GetText(ids::kRemain);
    if (!checked.empty()) line += ", " + checked + (total.empty() ? "" : " of " + total) + " checked";
    if (!speed.empty()) line += ", " + speed + "/s";
    if (!remain.empty()) line += ", " + remain + " left";
    // A line that wraps could no longer be cleared in place.
    winsize size {};
    if (ioctl(fileno(m_pErr), TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col)
        line.resize(size.ws_col - 1);
    std::fputs(kClearLine, m_pErr);
    std::fputs(line.c_str(), m_pErr);
    std::fflush(m_pErr);
    m_bProgressShown = true;
}
