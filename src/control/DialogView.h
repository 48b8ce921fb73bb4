#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CFolderPicker;
struct BackupOptions;

// Everything the program's logic needs of its window. The Qt window implements it in
// src/ui; the tests implement it with a scripted view. Texts are UTF-8.
class DialogView {
public:
    virtual ~DialogView() = default;

    virtual void SetText(int id, const std::string& text) = 0;
    virtual std::string GetText(int id) = 0;
    // Changes a text at its two ends only: its first `drop` bytes go (all of it when it is
    // shorter), then `tail` is added at its end. The log pane grows this way, and redraws
    // none of the lines it keeps.
    virtual void TrimAndAppend(int id, std::size_t drop, const std::string& tail) = 0;
    virtual void SetCheck(int id, int state) = 0;
    virtual int GetCheck(int id) = 0;
    // An index that names no item leaves no selection; GetListIndex then reads -1.
    virtual void SetListIndex(int id, int index) = 0;
    virtual int GetListIndex(int id) = 0;
    virtual void EnableControl(int id, bool enable) = 0;

    // Bars take ranges 0..upper with upper up to 2^31; a position past the end shows full.
    virtual void SetBarRange(int id, std::uint32_t upper) = 0;
    virtual void SetBarPos(int id, std::int64_t pos) = 0;

    // The log pane: its number of lines, and a vertical scroll by that many lines.
    virtual int GetLineCount(int id) = 0;
    virtual void ScrollLines(int id, int lines) = 0;

    // Information box: caption = application name, OK only, no icon, modal over the dialog.
    virtual void ShowInfo(const std::string& text) = 0;
    // Question box: caption "Warning", warning icon, Yes and No; true only for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // False for a view with nobody to answer (a run without a window): what would be asked
    // (whether to trust a server's certificate) is refused instead.
    virtual bool CanAsk() { return true; }
    // The modal folder-tree window; fills picker.m_strPath and returns true when a folder was chosen.
    virtual bool BrowseForFolder(CFolderPicker& picker) = 0;
    // The About box, modal.
    virtual void ShowAbout() = 0;
    // The options dialog, modal, on a copy of the options; true when the user took its
    // values (OK). A view without one changes nothing.
    virtual bool EditOptions(BackupOptions& /*options*/) { return false; }

    // Handles every pending input event, never waits.
    virtual void PumpMessages() = 0;
    // Ends the modal dialog with the given result.
    virtual void EndDialog(int result) = 0;
};
