#pragma once

#include <cstdint>
#include <string>

#include "control/DialogView.h"

// A control member of the dialog: it carries its control id and acts through the view.
// Bound by the first data exchange; binding again does nothing.
class CControlHandle {
public:
    void Bind(DialogView& view, int id)
    {
        if (m_pView == nullptr) {
            m_pView = &view;
            m_nId = id;
        }
    }

protected:
    DialogView* m_pView = nullptr;
    int m_nId = 0;
};

class CProgressCtrl : public CControlHandle {
public:
    void SetRange(std::uint32_t upper) { m_pView->SetBarRange(m_nId, upper); }
    void SetPos(std::int64_t pos) { m_pView->SetBarPos(m_nId, pos); }
};

class CEdit : public CControlHandle {
public:
    void SetWindowText(const std::string& text) { m_pView->SetText(m_nId, text); }
    std::string GetWindowText() const { return m_pView->GetText(m_nId); }
    void TrimAndAppend(std::size_t drop, const std::string& tail) { m_pView->TrimAndAppend(m_nId, drop, tail); }
    int GetLineCount() const { return m_pView->GetLineCount(m_nId); }
    void LineScroll(int lines) { m_pView->ScrollLines(m_nId, lines); }
};
