/*
 * Stands in for both the window and its user while a dialog runs in a test. The test queues
 * actions, presses and answers beforehand; the dialog's calls are recorded and stored as control
 * state for the test to read, and PumpMessages is where the queued actions and presses come due.
 * Attach has to come before the first pump that presses a button, as presses go straight to the
 * dialog's OnCommand.
 */
#include "ScriptedView.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "control/BackupDlg.h"
#include "control/FolderPicker.h"

// Several actions may share one n and run in the order they were queued. One queued for a pump
// already counted stays unrun, since each pump looks up its own number alone.
void ScriptedView::AtPump(int n, std::function<void()> action)
{
    m_pumpActions.emplace(n, std::move(action));
}

void ScriptedView::PressAtPump(int n, int commandId)
{
    AtPump(n, [this, commandId] { m_pDialog->OnCommand(commandId); });
}

void ScriptedView::PressWhen(std::function<bool()> predicate, int commandId)
{
    m_conditionalPresses.emplace_back(std::move(predicate), commandId);
}

void ScriptedView::AnswerQuestions(std::initializer_list<bool> answers)
{
    m_answers.insert(m_answers.end(), answers.begin(), answers.end());
}

std::vector<std::string> ScriptedView::LogLines() const
{
    std::vector<std::string> lines;
    const std::string text = Text(1028);
    // Without this the loop would report one empty line for an empty log. Text ending in a break
    // does give a last empty line: "a\r\n" becomes "a" and "".
    if (text.empty()) return lines;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return lines;
}

std::int64_t ScriptedView::BarRange(int id) const
{
    auto it = m_ranges.find(id);
    return it == m_ranges.end() ? 100 : it->second;
}

std::int64_t ScriptedView::BarPos(int id) const
{
    auto it = m_positions.find(id);
    return it == m_positions.end() ? 0 : it->second;
}

bool ScriptedView::IsEnabled(int id) const
{
    auto it = m_enabled.find(id);
    // A control the dialog has not touched counts as enabled.
    return it == m_enabled.end() || it->second;
}

// Empties the call lists only. Control states, the pump count, queued actions and unused answers
// stay, so pump numbers go on from where they were.
void ScriptedView::ClearRecords()
{
    m_infos.clear();
    m_questions.clear();
    m_barCalls.clear();
    m_pickerRequests.clear();
    m_enableCalls.clear();
}

void ScriptedView::EnableControl(int id, bool enable)
{
    m_enabled[id] = enable;
    m_enableCalls.emplace_back(id, enable);
}

void ScriptedView::SetBarRange(int id, std::uint32_t upper)
{
    m_ranges[id] = upper;
    m_barCalls.push_back({id, true, upper});
}

void ScriptedView::SetBarPos(int id, std::int64_t pos)
{
    m_positions[id] = pos;
    m_barCalls.push_back({id, false, pos});
}

int ScriptedView::GetLineCount(int id)
{
    const std::string text = GetText(id);
    // Breaks plus one, so empty text is one line here though LogLines returns none for it.
    int lines = 1;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++lines;
    return lines;
}

void ScriptedView::ScrollLines(int, int lines) { m_nLastScroll = lines; }

void ScriptedView::ShowInfo(const std::string& text)
{
    m_infos.push_back(text);
    if (m_onInfo) m_onInfo(text);
}

bool ScriptedView::AskYesNo(const std::string& text)
{
    m_questions.push_back(text);
    // Runs before the answers are looked at, so the action may still supply the answer to this
    // question.
    if (m_onQuestion) m_onQuestion(text);
    if (m_answers.empty()) {
        ADD_FAILURE() << "unexpected question: " << text;
        return false;
    }
    bool answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

bool ScriptedView::BrowseForFolder(CFolderPicker& picker)
{
    m_pickerRequests.push_back({picker.m_strCaption, picker.m_strTitle, picker.m_strInitialPath});
    // The result is not used up: later requests get the same one until the test sets another.
    if (!m_browseResult) return false;
    picker.m_strPath = *m_browseResult;
    return true;
}

void ScriptedView::PumpMessages()
{
    ++m_nPumps;
    auto [first, last] = m_pumpActions.equal_range(m_nPumps);
    std::vector<std::function<void()>> due;
    for (auto it = first; it != last; ++it) due.push_back(it->second);
    // Taken out of the queue before they run, so an action that pumps again or queues more neither
    // runs twice nor disturbs this walk.
    m_pumpActions.erase(first, last);
    for (auto& action : due) action();
    // Checked after the actions, so a predicate that one of them makes true presses in this same
    // pump.
    for (auto it = m_conditionalPresses.begin(); it != m_conditionalPresses.end();) {
        if (it->first()) {
            int id = it->second;
            it = m_conditionalPresses.erase(it);
            m_pDialog->OnCommand(id);
        } else {
            ++it;
        }
    }
}
