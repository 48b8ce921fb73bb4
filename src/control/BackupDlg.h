#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "control/ControlHandle.h"
#include "control/ControlIds.h"
#include "control/DialogView.h"
#include "control/Options.h"
#include "control/RunRecord.h"
#include "ftp/FtpTypes.h"
#include "platform/Clock.h"
#include "platform/ManualResetEvent.h"
#include "sync/ExclusionPatterns.h"
#include "sync/NameCoder.h"
#include "sync/KeptVersions.h"
#include "transfer/SpeedLimiter.h"
#include "transfer/TransferFailure.h"
#include "transfer/UploadHooks.h"

class CFtpConnection;
class CRemoteEntryArray;
struct ListedStamp;
struct NormalisedTime;
struct PlanRules;
struct ServerClocks;
struct UploadResume;
struct DownloadResume;

// Where the program keeps its profile and what it calls itself.
struct AppEnvironment {
    std::string appName = "Marovinde";  // box captions, FTP agent, profile base name
    std::string profilePath;            // empty: $XDG_CONFIG_HOME/<appName>.INI, else ~/.config/
    Clock* clock = nullptr;             // null: the system clock
    bool dryRun = false;                // backups change nothing on the server (DryRunSteps)
    std::string logFolder;              // empty: $XDG_STATE_HOME/<appName>/logs, else ~/.local/state/
};

// What the last Backup or Restore command leaves to be told about it.
struct RunReport {
    std::string strLogPath;   // its log file; empty when none could be written
    std::string strFirstBox;  // the text of the first box it showed; empty when none
    int nBoxPair = -1;        // the pair whose job showed that box; -1 outside a job
    bool bAsked = false;      // it asked a question
    std::string strFirstQuestion;  // the text of the first, and the pair whose job asked it
    int nQuestionPair = -1;
    // The failure that stopped it may well pass with time: the connection could not be made
    // or broke, the server timed out or answered 4xx. Never for a refusal (530, a
    // certificate) nor for anything the user's folders or settings must change.
    bool bMayPassWithTime = false;
};

class CInternetException;
class ListingsAhead;
class SharedTransfers;
struct FetchedListing;
class ProfileFile;
enum class NamesListed : std::uint8_t;  // sync/NamesKept.h

// Run states.
inline constexpr int kRunIdle = 0;
inline constexpr int kRunRunning = 1;
inline constexpr int kRunStopRequested = 2;

inline constexpr int kPairs = ids::kPairCount;

// The main dialog's logic: its state, settings record, counters and the engine's operations.
// It reaches the window only through the DialogView. Each group of methods is defined in the
// folder of the subsystem that owns it. Local paths and settings are UTF-8; server paths are
// held in decoded form, in the mode's server form (see name coding).
class CBackupDlg {
public:
    CBackupDlg(DialogView& view, AppEnvironment environment = {});
    virtual ~CBackupDlg();
    CBackupDlg(const CBackupDlg&) = delete;
    CBackupDlg& operator=(const CBackupDlg&) = delete;

    // ---- routing and start-up (control/BackupDlg.cpp, control/DataExchange.cpp)
    // Every command of the window arrives here: IDOK, IDCANCEL, 1029, 2001..2005.
    void OnCommand(int id);
    void OnSysCommand(unsigned id);
    int OnInitDialog();
    virtual void DoDataExchange(bool saveAndValidate);
    void UpdateData(bool saveAndValidate) { DoDataExchange(saveAndValidate); }
    const AppEnvironment& Environment() const { return m_environment; }
    std::string ProfilePath() const;
    // Where the runs' log files go.
    std::string LogFolder() const;
    DialogView& View() { return m_view; }

    // ---- run controller (control/RunController.cpp)
    virtual void OnOK();
    virtual void OnCancel();
    void OnRestore();
    // The options dialog; its values are written to the profile when the user takes them.
    void OnOptions();
    // Takes pair nPair's options for its job over localFolder; false after a box when one of
    // its patterns cannot be read (a profile edited by hand).
    bool TakePairChoices(int nPair, const std::string& localFolder);
    // The plan's rules for a folder of the pair now walked, by its path beneath the pair's
    // folder (PathBeneath), which must outlive them.
    PlanRules RulesFor(std::string_view relativeFolder, bool pairTop) const;
    int BackupPair(int nPair);
    int RestorePair(int nPair);
    // Whether a run takes the pair: its check box is on and both folders are given.
    bool IsUsablePair(int nPair) const
    {
        return m_bCheck[nPair] && !m_strLocal[nPair].empty() && !m_strRemote[nPair].empty();
    }

    // ---- settings record and profile (control/Settings.cpp)
    void LoadSettings();
    // False when the profile could not be written; a box has said so, with the path and why.
    bool SaveSettings();
    // Trusts a server certificate for the current server from now on: kept in the record and
    // written to the profile at once.
    void PinCertificate(const std::string& fingerprint);
    // When the profile's password is stored protected and did not open (and none has been
    // typed since): the text that says so and why, naming the key file. No run logs in then:
    // an empty password in its place would only earn the server's refusal.
    std::optional<std::string> UnopenedPasswordText() const;
    // Takes the options dialog's values into the record and writes them to the profile at
    // once (the main dialog's saves leave them as they stand).
    void SaveOptions(const BackupOptions& options);

    // ---- what backups learned of the server's clocks (control/ServerClockStore.cpp)
    // Kept in the profile for the server named in the record; nothing for another server or
    // when no backup has learned them yet.
    std::optional<ServerClocks> KnownServerClocks() const;
    // Writes them to the profile at once, for the server named in the record.
    void RememberServerClocks(const ServerClocks& clocks);

    // ---- activity log, pump and boxes (control/ActivityLog.cpp)
    void AppendLog(const std::string& line);
    void PumpMessages();
    void MessageBox(const std::string& text);   // information form
    bool AskQuestion(const std::string& text);  // question form; true only for Yes
    // What a box about this failure adds to the server's words: in active mode, when the
    // data connection could not be set up or made, the advice to tick PASSIVE; else nothing.
    std::string DataConnectionHint(const CInternetException& failure) const;
    // Notes, before its box, whether the run's first failure may pass with time.
    void NoteFailure(const CInternetException& failure);

    // ---- the run's log file (control/RunLog.cpp), written beside the log pane
    // Opens the command's log file and writes what the run is: program, version, profile,
    // server, pairs (never the password). A log file that cannot be opened is said in one
    // log line; the run goes on.
    void BeginRunRecord(const char* command);
    // The figures of the pair whose job has just ended.
    void RecordPairFigures(int nPair);
    // The end time and how the run ended, and the file is closed.
    void EndRunRecord(const char* outcome);

    // ---- server directory table (sync/RemoteDirectory.cpp)
    // 0 after a box when a line of the listing could not be read: no walk may act on a
    // folder it knows only part of.
    // fetched: the folder's listing as another connection read it (sync/ListingsAhead.h), in
    // place of one read now; its times are read as connection reads them.
    int ReadRemoteDir(CFtpConnection& connection, const std::string& curDir,
                      CRemoteEntryArray& table, bool addSizes, FetchedListing* fetched = nullptr);
    // A listed name, decoded or not, that no walk, removal or log line may use.
    static bool IsUnusableServerName(const std::string& name);
    static int FindRemoteEntry(const CRemoteEntryArray& table, const std::string& name);
    // The normalisation of a listed time against "now" (seconds).
    static NormalisedTime NormaliseListedTime(const ListedStamp& listed, std::int64_t now);

    // ---- a server copy's time to the second (sync/ExactServerTime.cpp)
    // Whether the server's copy at srv (decoded) was written after localTime, by its MDTM
    // time: for a file whose time falls in the listed minute of its row. False when the server
    // does not tell, or tells a time later than now (a clock ahead of ours would hide edits).
    bool ServerCopyWrittenAfter(CFtpConnection& connection, const std::string& srv, std::int64_t localTime);
    // ---- kept versions (sync/KeptVersions.h): the running backup pair's, while it keeps them
    KeptVersions* PairVersions() const { return m_pKeptVersions.get(); }

    // ---- backup walk (sync/BackupWalk.cpp)
    // madeNow: this run has just made the server folder, so it is known to be empty and is
    // entered without a listing.
    int BackupFolder(int nPair, CFtpConnection* pConnection, const std::string& localFolder,
                     const std::string& serverFolder, bool madeNow = false);

    // ---- whether the server lists names as sent (sync/NamesKept.cpp); false after the
    // "Name Error" box. Before the first name beyond ASCII is stored on the connection, the
    // probe of a folder of our own; after the first such upload, the listing of its name.
    // A name beyond ASCII has been probed for and seen kept as sent: the names that follow
    // need no more checking, on whichever connection they are stored.
    bool NamesBeyondAsciiSettled() const { return m_bNamesProbed && m_bNamesKeptChecked; }
    bool MayStoreName(CFtpConnection& connection, const std::string& curDir, const std::string& name,
                      const std::string& srv);
    bool NameKeptAfterUpload(CFtpConnection& connection, const std::string& curDir, const std::string& name,
                             const std::string& srv);
    // A server that shows the characters it cannot show as "?" lists an entry under a name no
    // command reaches: a row whose name holds "?" and that the server refused to act on is
    // such an entry. These log so and are true for it; path is the row's (decoded). The
    // first two after the refused removal or download; the removal only on a server that the
    // names probe (run in folder, the row's, if it has not run yet) found not to list names
    // as sent, since elsewhere a "?" is the name's own. The third tries to enter the folder.
    bool PassesOverUnreachableRemoval(CFtpConnection& connection, const std::string& folder, std::string_view rowName,
                                      const std::string& path);
    bool PassesOverUnreachableFetch(std::string_view rowName, const std::string& path);
    bool PassesOverUnreachableFolder(CFtpConnection& connection, std::string_view rowName, const std::string& path);

    // ---- restore walk (sync/RestoreWalk.cpp)
    int RestoreFolder(int nPair, CFtpConnection* pConnection, const std::string& serverFolder,
                      const std::string& localFolder);

    // ---- server tree operations (sync/RemoteTree.cpp); paths in server form
    int CreateRemotePath(CFtpConnection* pConnection, const std::string& path);
    int RemoveRemoteTree(CFtpConnection* pConnection, const std::string& path);

    // ---- local tree operations (sync/LocalTree.cpp)
    int CreateLocalPath(const std::string& path);
    int DeleteLocalTree(const std::string& path);

    // ---- name coding (sync/NameCoding.cpp), by m_nKanji. Server names and paths are held in
    // decoded form: code page 932 in "CODE" and "SJIS", the local UTF-8 bytes in "UTF8".
    const char* EncodeName(const char* name);
    const char* DecodeName(const char* name);
    static int IsReservedName(const std::string& name);
    // A name or path between the local form (UTF-8) and the decoded server form; nullopt
    // when it has no form on the other side.
    std::optional<std::string> ServerForm(std::string_view local) const;
    std::optional<std::string> LocalForm(std::string_view server) const;
    // The decoded server name of a local entry; nullopt when the server is not to hold it.
    std::optional<std::string> ServerNameOf(std::string_view localName) const;
    // A decoded or encoded server path as the log and the boxes show it.
    std::string ShownServerPath(std::string_view server) const;
    // A "/" or "\" of its own in a decoded server name, not a byte of a wider character.
    bool HoldsSeparator(std::string_view serverName) const;
    // The coding of the mode now set, as the walks' plans take it.
    NameCoder Coder() const { return NameCoder(m_nKanji); }
    // Settles with a freshly logged-in server how names travel: in "UTF8" mode a server
    // that offers UTF8 is asked for it.
    void AgreeNameCoding(CFtpConnection& connection) const;

    // ---- file transfer (transfer/FileTransfer.cpp); serverPath in server form
    // The copy replaces a file at localPath only once it is complete; replaceReadOnly when
    // the user agreed to replace that file, read-only or not.
    // resume: for a large file, where a broken download of it left a partial copy, to be
    // continued (transfer/TransferContext.h).
    int DownloadFile(CFtpConnection* pConnection, const std::string& serverPath,
                     const std::string& localPath, std::uint64_t size, bool replaceReadOnly = false,
                     const DownloadResume* resume = nullptr);
    // resume: for a large file, the temporary name that a broken upload of it left a copy
    // under, to be continued (transfer/TransferContext.h).
    int UploadFile(CFtpConnection* pConnection, const std::string& localPath,
                   const std::string& serverPath, std::uint64_t size, const UploadHooks* hooks = nullptr,
                   const UploadResume* resume = nullptr);
    // A transfer's failure box: text, and on a line of its own why the last transfer failed
    // where that is known (transfer/TransferFailure.h).
    std::string TransferFailureBox(const std::string& text) const;
    TransferFailure LastTransferFailure() const { return m_lastTransferFailure; }
    // The same for a transfer that failed for why.
    static std::string TransferFailureBox(const std::string& text, TransferFailure why);

    // ---- progress statistics (transfer/Progress.cpp)
    const char* FormatSize(std::int64_t value);
    void UpdatePairProgress(int index);

    // ---- background size scan (transfer/SizeScan.cpp)
    void StartSizeScan(const std::string& folder);
    static unsigned SizeScanThreadProc(CBackupDlg* dialog);
    void ScanLocalTree(const std::string& folder);
    void WaitSizeScan();

    // ---- local folder picker (control/Browse.cpp)
    void OnBrowse(int id);

    // ---- members, in the order the dialog declares them
    std::atomic<int> m_nRunState{kRunIdle};
    // Whether the last Backup or Restore command ran the job of every usable pair to success
    // (a walk that left off at a stop request succeeds, as the job loop counts it).
    bool m_bLastRunCompleted = false;
    std::string m_strScanFolder;
    ManualResetEvent* m_pScanDone = nullptr;
    int m_nRangeDivisor = 1;
    std::int64_t m_nLastTotal = 0;
    std::atomic<std::int64_t> m_nTotalBytes{0};
    std::int64_t m_nCheckedBytes = 0;
    std::int64_t m_nTransferredBytes = 0;
    std::int32_t m_nTransferTicks = 0;
    // Files whose copy completed in the current command's run, over all its pairs.
    int m_nFilesCopied = 0;
    // The pair whose job is running; -1 between jobs.
    int m_nRunPair = -1;
    // When the current command's run began (seconds since 1970 UTC): it names the folder of
    // the versions the run keeps.
    std::int64_t m_nRunStart = 0;
    // The server copies of the running pair that the backup replaces or removes, against
    // the pair's server files listed so far; the run asks once before it goes on past the
    // profile's share ([History] GuardPercent).
    struct MassChangeGuard {
        int serverFiles = 0;
        int changed = 0;
        bool asked = false;
    } m_guard;
    RunReport m_lastRun;
    // A line of the caller's for the next run's log file ("Try 2 of 4"); empty for none.
    std::string m_strRunNote;
    std::string m_strCodedName;
    std::string m_strSizeText;
    CProgressCtrl m_ctlFileBar;
    CEdit m_edtSpeed;
    CEdit m_edtRemain;
    CEdit m_edtChecked;
    CEdit m_edtTotal;
    CEdit m_edtLog;
    std::string m_strServer;
    std::string m_strUser;
    std::string m_strPassword;
    int m_nKanji = 0;
    int m_bPassive = 0;
    int m_bCheck[kPairs] = {};
    std::string m_strLocal[kPairs];
    std::string m_strRemote[kPairs];
    CProgressCtrl m_ctlPairBar[kPairs];
    // The SHA-256 fingerprint of the certificate the user trusted for m_strPinnedServer, the
    // server field as it stood then; a save after the field has changed drops it.
    std::string m_strCertificatePin;
    std::string m_strPinnedServer;
    // The options dialog's settings, read with the rest by LoadSettings.
    BackupOptions m_options;
    // What the pair now walked backs up, from its options; fixed when its job starts.
    struct PairChoices {
        std::string localFolder;  // the pair's own, which the patterns are matched beneath
        ExclusionPatterns exclusions;
        bool includeHidden = false;
    };
    PairChoices m_pairChoices;
    // Entries the exclusions passed over in this run, for its end line.
    std::int64_t m_nExcludedEntries = 0;
    // While a job with more than one connection runs: the transfers handed out to the pair's
    // further connections (sync/SharedTransfers.h), and the listings fetched ahead on them
    // (sync/ListingsAhead.h).
    SharedTransfers* m_pSharedTransfers = nullptr;
    ListingsAhead* m_pListingsAhead = nullptr;
    // The run's speed limits, each for all its transfers in one direction; set when it starts.
    SpeedLimiter m_upLimiter;
    SpeedLimiter m_downLimiter;

protected:
    void DoDataExchangeBindings();
    bool SendsNamesAsHeld() const;
    Clock& TheClock() const { return *m_environment.clock; }
    // Writes the profile; when that fails, a box names its path and the reason.
    bool SaveProfile(const ProfileFile& profile);
    // Writes text into the run's log file when one is open; a write that fails is said in
    // one log line, and the file is given up.
    void Record(const std::string& text);

private:
    DialogView& m_view;
    AppEnvironment m_environment;
    // The profile's "Pass" value when it is protected and did not open: kept as it stands
    // until a password is typed.
    std::string m_strUnopenedPass;
    ManualResetEvent m_scanDone;
    // An Exit whose save failed left the window open; the next Exit closes it all the same.
    bool m_bExitSaveFailed = false;
    RunRecord m_runRecord;
    int m_nPairFilesStart = 0;  // m_nFilesCopied when the running job began
    int m_nBackupDepth = 0;  // folder levels of the backup walk now under way; 1 at the pair's top
    // Why the last UploadFile or DownloadFile that returned 0 failed.
    TransferFailure m_lastTransferFailure = TransferFailure::Unexplained;
    int m_nRestoreDepth = 0;  // the same for the restore walk
    // Made by the pair's top backup level, let go when its job ends.
    std::unique_ptr<KeptVersions> m_pKeptVersions;
    // Whether the pair's server was seen to keep a name with non-ASCII bytes as it was sent
    // (after an upload); whether the names probe before storing such a name has run; what
    // the last names probe on the connection found (sync/NamesKept.cpp).
    bool m_bNamesKeptChecked = false;
    bool m_bNamesProbed = false;
    std::optional<NamesListed> m_namesListed;
    // Declared last, so destroyed first: a scan still running is joined before the members
    // it reads and adds to are gone.
    std::jthread m_scanThread;
};
