/*
 * Moves the dialog's settings between its members and the view's controls, one flag choosing the
 * direction for the whole set. The log, statistics and bar handles are only bound to their ids
 * here; their contents are not exchanged.
 */
#include "control/BackupDlg.h"

namespace {
// A check box takes 0, 1 or 2; anything else is put in as 0, in the member too.
void ExchangeCheck(DialogView& view, bool save, int id, int& member)
{
    if (save) {
        member = view.GetCheck(id);
    } else {
        if (member < 0 || member > 2) member = 0;
        view.SetCheck(id, member);
    }
}

void ExchangeText(DialogView& view, bool save, int id, std::string& member)
{
    if (save) {
        member = view.GetText(id);
    } else {
        view.SetText(id, member);
    }
}
}  // namespace

void CBackupDlg::DoDataExchangeBindings()
{
    m_ctlFileBar.Bind(m_view, ids::kFileBar);
    m_edtSpeed.Bind(m_view, ids::kSpeed);
    m_edtRemain.Bind(m_view, ids::kRemain);
    m_edtChecked.Bind(m_view, ids::kChecked);
    m_edtTotal.Bind(m_view, ids::kTotal);
    m_edtLog.Bind(m_view, ids::kLog);
    for (int i = 0; i < kPairs; ++i) m_ctlPairBar[i].Bind(m_view, ids::PairBar(i));
}

// Saving overwrites every exchanged member, so a caller that changes one, as OnBrowse does, saves
// first and shows afterwards; otherwise typed text is lost.
void CBackupDlg::DoDataExchange(bool save)
{
    DoDataExchangeBindings();
    ExchangeText(m_view, save, ids::kServer, m_strServer);
    ExchangeText(m_view, save, ids::kUser, m_strUser);
    ExchangeText(m_view, save, ids::kPassword, m_strPassword);
    if (save) {
        // Can be -1, when no item is selected.
        m_nKanji = m_view.GetListIndex(ids::kKanji);
    } else {
        m_view.SetListIndex(ids::kKanji, m_nKanji);
    }
    ExchangeCheck(m_view, save, ids::kPassive, m_bPassive);
    // Rows count from 0 but ids from 1: row 0 uses 2201, 2101 and 2301.
    for (int i = 0; i < kPairs; ++i) {
        ExchangeCheck(m_view, save, ids::Check(i), m_bCheck[i]);
        ExchangeText(m_view, save, ids::Local(i), m_strLocal[i]);
        ExchangeText(m_view, save, ids::Remote(i), m_strRemote[i]);
    }
}
