#pragma once

#include <array>
#include <string>

#include <QDialog>

#include "control/Options.h"

class QCheckBox;
class QDialogButtonBox;
class QPlainTextEdit;
class QSpinBox;
class QTabWidget;

// The options dialog: per pair (one tab each) the exclusion patterns and whether hidden
// files are backed up; for all pairs the speed limits, the connections, the kept versions'
// days, the mass-change threshold and the retries of scheduled runs. OK takes the values only
// when every pattern can be read; a line that cannot be read is named in a box and the
// cursor put on it. Esc and キャンセル leave the options as they were.
class OptionsWindow : public QDialog {
    Q_OBJECT
public:
    // localFolders: the pairs' local folders as the main window shows them, for the tabs.
    OptionsWindow(const BackupOptions& options, const std::array<std::string, ids::kPairCount>& localFolders,
                  const std::string& appName, QWidget* parent);

    // The values as they stand in the controls.
    BackupOptions Options() const;

    QTabWidget* Pairs() const { return m_pPairs; }
    QPlainTextEdit* Patterns(int pair) const { return m_pPatterns[pair]; }
    QCheckBox* Hidden(int pair) const { return m_pHidden[pair]; }
    QSpinBox* UploadLimit() const { return m_pUploadLimit; }
    QSpinBox* DownloadLimit() const { return m_pDownloadLimit; }
    QSpinBox* Connections() const { return m_pConnections; }
    QSpinBox* KeepDays() const { return m_pKeepDays; }
    QSpinBox* GuardPercent() const { return m_pGuardPercent; }
    QSpinBox* Retries() const { return m_pRetries; }
    QDialogButtonBox* Buttons() const { return m_pButtons; }

    void accept() override;

private:
    std::string m_strAppName;
    QTabWidget* m_pPairs;
    std::array<QPlainTextEdit*, ids::kPairCount> m_pPatterns{};
    std::array<QCheckBox*, ids::kPairCount> m_pHidden{};
    QSpinBox* m_pUploadLimit;
    QSpinBox* m_pDownloadLimit;
    QSpinBox* m_pConnections;
    QSpinBox* m_pKeepDays;
    QSpinBox* m_pGuardPercent;
    QSpinBox* m_pRetries;
    QDialogButtonBox* m_pButtons;
};
