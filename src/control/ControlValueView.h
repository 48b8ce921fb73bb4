#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "control/DialogView.h"

// A view without a window (the run without a window, the tests' scripted view, the
// benchmark's null view) keeps what the dialog's controls hold here: texts, check states and
// list choices, read back as the window's controls give them.
class ControlValueView : public DialogView {
public:
    void SetText(int id, const std::string& text) override { m_texts[id] = text; }
    // Empty for a control never set.
    std::string GetText(int id) override { return Text(id); }
    // Drops the first drop bytes (all there are, at most) and appends tail.
    void TrimAndAppend(int id, std::size_t drop, const std::string& tail) override;
    void SetCheck(int id, int state) override { m_checks[id] = state; }
    // 0 for a control never set.
    int GetCheck(int id) override;
    // The name-coding list holds three items, "CODE", "SJIS" and "UTF8": another index
    // selects nothing, as the window's list does.
    void SetListIndex(int id, int index) override;
    // -1 (nothing selected) for a control never set.
    int GetListIndex(int id) override;

protected:
    std::string Text(int id) const;

private:
    std::map<int, std::string> m_texts;
    std::map<int, int> m_checks;
    std::map<int, int> m_listIndexes;
};
