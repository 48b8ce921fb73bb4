#include "control/BackupDlg.h"

#include "platform/ConfigPaths.h"
#include "platform/SecretStore.h"

CBackupDlg::CBackupDlg(DialogView& view, AppEnvironment environment)
    : m_view(view), m_environment(std::move(environment))
{
    if (m_environment.clock == nullptr) m_environment.clock = &SystemClock();
    m_pScanDone = &m_scanDone;
    // Bound here already so that no handle is ever used unbound; the data exchange's own
    // binding steps then find them bound and do nothing.
    DoDataExchangeBindings();
}

CBackupDlg::~CBackupDlg()
{
    // A scan thread still counting would outlive the counters it adds to.
    if (m_nRunState.load() != kRunIdle) m_nRunState = kRunStopRequested;
    WipeSecret(m_strPassword);
}

std::string CBackupDlg::ProfilePath() const
{
    if (!m_environment.profilePath.empty()) return m_environment.profilePath;
    return ConfigDirectory() + "/" + m_environment.appName + ".INI";
}

void CBackupDlg::OnCommand(int id)
{
    if (id == ids::kOk) {
        OnOK();
    } else if (id == ids::kCancel) {
        OnCancel();
    } else if (id == ids::kRestore) {
        OnRestore();
    } else if (id == ids::kOptions) {
        OnOptions();
    } else if (id >= ids::Browse(0) && id <= ids::Browse(kPairs - 1)) {
        OnBrowse(id);
    }
}

void CBackupDlg::OnSysCommand(unsigned id)
{
    if ((id & 0xFFF0u) == ids::kAboutCommand) m_view.ShowAbout();
}

void CBackupDlg::OnOptions()
{
    // A run has read the options it works by; new ones wait for the next run.
    if (m_nRunState != kRunIdle) return;
    BackupOptions options = m_options;
    if (m_view.EditOptions(options)) SaveOptions(options);
}

int CBackupDlg::OnInitDialog()
{
    // The view has created the drop-down items; the first exchange shows the defaults.
    UpdateData(false);
    LoadSettings();
    return 1;
}
