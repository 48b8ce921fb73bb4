/*
 * Writes a run's settings, the figures of its pairs and its outcome into the run's log file.
 * BeginRunRecord comes first: it opens the file and zeroes the counters that RecordPairFigures
 * takes differences of, and EndRunRecord closes the file. The lines pass through Record, which
 * drops them while no file is open, so a run goes on without its log.
 */
#include <cinttypes>
#include <cstdio>

#include "control/BackupDlg.h"
#include "platform/ConfigPaths.h"
#include "platform/VersionInfo.h"

namespace {
const char* CodingName(int kanji)
{
    // The name coding reads every value but SJIS and UTF8 as CODE.
    if (kanji == 1) return "SJIS";
    if (kanji == 2) return "UTF8";
    return "CODE";
}

std::string SecondsText(std::int64_t milliseconds)
{
    char text[32];
    // Padded to three digits, so 1005 ms reads "1.005 s" and not "1.5 s".
    std::snprintf(text, sizeof text, "%" PRId64 ".%03d s", milliseconds / 1000, static_cast<int>(milliseconds % 1000));
    return text;
}
}  // namespace

std::string CBackupDlg::LogFolder() const
{
    if (!m_environment.logFolder.empty()) return m_environment.logFolder;
    return StateDirectory() + "/" + m_environment.appName + "/logs";
}

void CBackupDlg::BeginRunRecord(const char* command)
{
    m_lastRun = RunReport{};
    m_nFilesCopied = 0;
    m_nPairFilesStart = 0;
    const std::int64_t start = TheClock().Now();
    // The std::string makes this compare the text; two char pointers would compare addresses.
    if (!m_runRecord.Open(LogFolder(), start, command == std::string("Restore") ? "restore" : "backup")) {
        AppendLog("Log File Error " + m_runRecord.Failure());
        return;
    }
    m_lastRun.strLogPath = m_runRecord.Path();

    Record(m_environment.appName + " " + version::kFileVersion + ": " + command + " started " +
           RecordTimestamp(start) + (m_environment.dryRun ? " (dry run: the server is not changed)" : ""));
    if (!m_strRunNote.empty()) Record(m_strRunNote);
    Record("Profile " + ProfilePath());
    Record("Server " + m_strServer + ", user " + m_strUser + ", PASSIVE " + (m_bPassive ? "on" : "off") +
           ", coding " + CodingName(m_nKanji));
    for (int i = 0; i < kPairs; ++i) {
        // A pair with both folders empty gets no line; one that is unchecked or half filled is
        // listed as not run.
        if (m_strLocal[i].empty() && m_strRemote[i].empty()) continue;
        const bool usable = m_bCheck[i] && !m_strLocal[i].empty() && !m_strRemote[i].empty();
        Record("Pair " + std::to_string(i + 1) + (usable ? "" : " (not run)") + ": " + m_strLocal[i] + " <-> " +
               m_strRemote[i]);
    }
}

void CBackupDlg::RecordPairFigures(int nPair)
{
    // m_nFilesCopied counts over the whole run. If it stands at 5 after one pair and 8 after the
    // next, the second copied 3.
    const int filesCopied = m_nFilesCopied - m_nPairFilesStart;
    m_nPairFilesStart = m_nFilesCopied;
    // Checked and transferred bytes need no difference, since StartPairCounters zeroes them for
    // each pair.
    std::string figures = "Figures of pair " + std::to_string(nPair + 1) + ": total " +
                          std::to_string(m_nTotalBytes.load()) + " bytes, checked " + std::to_string(m_nCheckedBytes) +
                          " bytes, " + std::to_string(filesCopied) + " files copied, " +
                          std::to_string(m_nTransferredBytes) + " bytes transferred in " +
                          SecondsText(m_nTransferTicks);
    // The field is emptied when a pair starts, so a pair that showed no speed gets none here.
    const std::string speed = m_edtSpeed.GetWindowText();
    if (!speed.empty()) figures += ", speed " + speed + "/s";
    Record(figures);
}

void CBackupDlg::EndRunRecord(const char* outcome)
{
    Record(std::string("Ended ") + RecordTimestamp(TheClock().Now()) + ": " + outcome + ", " +
           std::to_string(m_nFilesCopied) + " files copied");
    m_runRecord.Close();
}

void CBackupDlg::Record(const std::string& text)
{
    if (!m_runRecord.IsOpen()) return;
    // A failure is reported once: Write has closed the file, and later entries stop at the check
    // above.
    if (m_runRecord.Write(TheClock().Now(), text)) return;
    // The record is closed now, so this line reaches the pane alone.
    AppendLog("Log File Error " + m_runRecord.Failure());
}
