#pragma once

#include <string>

#include "control/ControlValueView.h"

// A window that draws nothing, for measuring the engine alone. It keeps what the engine
// reads back (texts, check states, list choices), answers every question with No and writes
// every information box to stderr, so a failed run cannot pass for a fast one.
class NullView : public ControlValueView {
public:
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
    int m_nBoxes = 0;
};
