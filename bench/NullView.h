#pragma once

#include <map>
#include <string>

#include "control/DialogView.h"

// A window that draws nothing, for measuring the engine alone. It keeps what the engine
// reads back (texts, check states, list choices), answers every question with No and writes
// every information box to stderr, so a failed run cannot pass for a fast one.
class NullView : public DialogView {
public:
    void SetText(int id, const std::string& text) override { m_texts[id] = text; }
    std::string GetText(int id) override;
    void TrimAndAppend(int id, std::size_t drop, const std::string& tail) override;
    void SetCheck(int id, int state) override { m_checks[id] = state; }
    int GetCheck(int id) override;
    void SetListIndex(int id, int index) override { m_listIndexes[id] = index; }
    int GetListIndex(int id) override;
    void EnableControl(int, bool) override {}
    void SetBarRange(int, std::uint32_t) override {}
    void SetBarPos(int, std::int64_t) override {}
    int GetLineCount(int) override { return 0; }
    void ScrollLines(int, int) override {}
    void ShowInfo(const std::string& text) override;
    bool AskYesNo(const std::string&) override { return false; }
    bool BrowseForFolder(CFolderPicker&) override { return false; }
    void ShowAbout() override {}
    void PumpMessages() override {}
    void EndDialog(int) override {}

    int BoxCount() const { return m_nBoxes; }

private:
    std::map<int, std::string> m_texts;
    std::map<int, int> m_checks;
    std::map<int, int> m_listIndexes;
    int m_nBoxes = 0;
};
