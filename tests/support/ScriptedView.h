#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "control/ControlValueView.h"

class CBackupDlg;

// A DialogView for engine tests: it holds every control's state, records every call, runs
// queued user actions at the n-th pump, and answers questions from a script.
class ScriptedView : public ControlValueView {
public:
    struct BarCall {
        int id;
        bool isRange;        // true: SetBarRange(upper), false: SetBarPos(pos)
        std::int64_t value;
    };
    struct PickerRequest {
        std::string caption;
        std::string title;
        std::string initialPath;
    };

    // The dialog that queued actions and pressed buttons reach.
    void Attach(CBackupDlg& dialog) { m_pDialog = &dialog; }

    // Runs action during the n-th pump (counted from 1 over the view's life).
    void AtPump(int n, std::function<void()> action);
    // Presses a command button (IDCANCEL = Exit ...) during the n-th pump.
    void PressAtPump(int n, int commandId);
    // Presses a command button during the first pump after the predicate holds.
    void PressWhen(std::function<bool()> predicate, int commandId);
    // Answers for the coming questions, in order; a question with no answer left fails the test.
    void AnswerQuestions(std::initializer_list<bool> answers);
    // What the folder window returns next: a path, or nullopt for Cancel.
    void SetBrowseResult(std::optional<std::string> path) { m_browseResult = std::move(path); }
    // A view with nobody to answer questions (CanAsk false), as a run without a window.
    void SetCanAsk(bool canAsk) { m_bCanAsk = canAsk; }
    // Makes the next info boxes run an action while "open" (the run waits inside them).
    void OnInfo(std::function<void(const std::string&)> action) { m_onInfo = std::move(action); }
    // Makes the next questions run an action while "open", before they are answered.
    void OnQuestion(std::function<void(const std::string&)> action) { m_onQuestion = std::move(action); }

    // What happened.
    int PumpCount() const { return m_nPumps; }
    const std::vector<std::string>& Infos() const { return m_infos; }
    const std::vector<std::string>& Questions() const { return m_questions; }
    const std::vector<BarCall>& BarCalls() const { return m_barCalls; }
    const std::vector<PickerRequest>& PickerRequests() const { return m_pickerRequests; }
    const std::vector<std::pair<int, bool>>& EnableCalls() const { return m_enableCalls; }
    std::vector<std::string> LogLines() const;  // the log pane's text split at "\r\n"
    std::optional<int> EndResult() const { return m_endResult; }
    int AboutCount() const { return m_nAbout; }
    int LastScroll() const { return m_nLastScroll; }
    std::int64_t BarRange(int id) const;
    std::int64_t BarPos(int id) const;
    bool IsEnabled(int id) const;
    void ClearRecords();

    // DialogView
    void EnableControl(int id, bool enable) override;
    void SetBarRange(int id, std::uint32_t upper) override;
    void SetBarPos(int id, std::int64_t pos) override;
    int GetLineCount(int id) override;
    void ScrollLines(int id, int lines) override;
    void ShowInfo(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    bool CanAsk() override { return m_bCanAsk; }
    bool BrowseForFolder(CFolderPicker& picker) override;
    void ShowAbout() override { ++m_nAbout; }
    void PumpMessages() override;
    void EndDialog(int result) override { m_endResult = result; }

private:
    CBackupDlg* m_pDialog = nullptr;
    std::map<int, bool> m_enabled;
    std::map<int, std::int64_t> m_ranges;
    std::map<int, std::int64_t> m_positions;
    std::multimap<int, std::function<void()>> m_pumpActions;
    std::vector<std::pair<std::function<bool()>, int>> m_conditionalPresses;
    std::deque<bool> m_answers;
    std::optional<std::string> m_browseResult;
    std::function<void(const std::string&)> m_onInfo;
    std::function<void(const std::string&)> m_onQuestion;
    bool m_bCanAsk = true;
    int m_nPumps = 0;
    int m_nAbout = 0;
    int m_nLastScroll = 0;
    std::vector<std::string> m_infos;
    std::vector<std::string> m_questions;
    std::vector<BarCall> m_barCalls;
    std::vector<PickerRequest> m_pickerRequests;
    std::vector<std::pair<int, bool>> m_enableCalls;
    std::optional<int> m_endResult;
};
