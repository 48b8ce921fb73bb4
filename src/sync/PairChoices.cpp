#include "control/BackupDlg.h"
#include "sync/FolderPlan.h"

bool CBackupDlg::TakePairChoices(int nPair, const std::string& localFolder)
{
    const PairOptions& options = m_options.pairs[nPair];
    // The options dialog refuses such a line; one typed into the profile by hand stops the
    // pair rather than back up what it was meant to leave out.
    if (const std::optional<PatternFault> fault = FindPatternFault(options.exclusions)) {
        MessageBox(PatternFaultText(nPair, options.exclusions, *fault));
        return false;
    }
    m_pairChoices.localFolder = localFolder;
    m_pairChoices.exclusions = ExclusionPatterns(options.exclusions);
    m_pairChoices.includeHidden = options.includeHidden;
    return true;
}

PlanRules CBackupDlg::RulesFor(std::string_view relativeFolder, bool pairTop) const
{
    return {.pairTop = pairTop,
            .exclusions = &m_pairChoices.exclusions,
            .relativeFolder = relativeFolder,
            .includeHidden = m_pairChoices.includeHidden,
            .now = TheClock().Now()};
}
