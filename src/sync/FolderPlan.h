#pragma once

// One folder level of a walk, decided before anything is done: the local entries, the server
// table, the name coder and the rules go in; the steps come out in the order the walk acts on
// them. Nothing here reads a disk or speaks to a server, so every decision can be shown with a
// table of rows in and steps out (tests/sync/FolderPlanTest.cpp).
//
// The walks (sync/BackupWalk.cpp, sync/RestoreWalk.cpp) enter the folder, read the table, list
// the local side, plan, and hand the plan to RunPlan (sync/StepRunner.h), which writes each
// step's log line, asks its questions, hands every other step to a StepRunner to act on, does
// what follows each entry (progress, pump) and leaves off at a stop request or a failure.
//
// Adding a decision: give it a StepKind (what it acts on: local, row, text), emit it from the
// plan function of its walk at the place in the order where the walk is to act on it, give it
// its log line in FolderPlan::Line and its action in each runner's Act (sync/BackupSteps.h:
// BackupSteps, DryRunSteps; RestoreSteps in sync/RestoreWalk.cpp). A decision that needs
// another input (a rule of the profile, a name list) takes it through PlanRules, never from a
// global or the dialog. Add rows to the decision tables (tests/sync/FolderPlanTest.cpp).
//
// Adding a runner: derive from StepRunner and act on the steps in Act; a runner that does the
// walk's work in another way (several connections, a replaced copy moved aside) derives from
// the walk's own runner and changes only the kinds it does differently, as DryRunSteps does.
// The plan and RunPlan stay as they are: the log lines, questions, pumps and their order stay
// the same whoever acts.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TextBlocks.h"
#include "sync/NameCoder.h"
#include "sync/RemoteEntry.h"

// What a local entry is, as the walks tell entries apart. Kinds are read without following
// links: links to a regular file and to a folder are told apart from other links, which are
// Other, as are devices, sockets and named pipes.
enum class LocalKind : std::uint8_t { Folder, File, LinkToFile, LinkToFolder, Other };

// One entry of a local folder. Size and time are the file's, or a linked entry's target's.
struct LocalEntry {
    [[no_unique_address]] NameView name;  // in the listing's own text
    LocalKind kind = LocalKind::Other;
    // The time's nanoseconds: two versions of a file written within one second differ here.
    std::uint32_t timeNs = 0;
    std::uint64_t size = 0;
    std::int64_t time = 0;  // seconds since 1970-01-01 00:00 UTC
};
static_assert(sizeof(LocalEntry) == 32, "an entry of a folder of a hundred thousand takes 32 bytes");

// Every entry of one local folder but "." and "..", in the file system's order.
struct LocalListing {
    LocalListing() = default;
    // The entries' names lie in the listing's own text.
    LocalListing(const LocalListing&) = delete;
    LocalListing& operator=(const LocalListing&) = delete;

    // Adds an entry, keeping a copy of its name.
    void Add(std::string_view name, std::uint64_t size, std::int64_t time, LocalKind kind, std::uint32_t timeNs = 0);

    bool listed = false;  // false: the folder is missing or could not be listed
    // In blocks: a growing listing never holds its entries twice while it moves them.
    std::deque<LocalEntry> entries;

private:
    TextBlocks m_names;
};

// Lists a local folder, each entry examined as it is read (sync/LocalListing.cpp); false when
// nothing could be listed.
bool ListLocalFolder(const std::string& folder, LocalListing& listing);

class ExclusionPatterns;

// What a plan may take into account beyond the two sides.
struct PlanRules {
    bool pairTop = false;  // the folder is the pair's own, not one beneath it
    // The pair's choices of what is backed up (the options dialog). An excluded local entry
    // is not uploaded nor looked inside, an excluded server row is never removed by a backup
    // nor fetched by a restore; the plan counts them.
    const ExclusionPatterns* exclusions = nullptr;  // null: none
    std::string_view relativeFolder;                // the folder's path in the pair's; "" at its top
    // Names beginning with "." are backed up and restored like any other, but for the
    // program's own temporary copies.
    bool includeHidden = false;
    // Seconds since 1970 UTC: a resumable copy older than kResumableForSeconds is a leftover.
    std::int64_t now = 0;
};

// One folder level as a plan sees it. The references outlive the plan.
struct FolderInput {
    const std::string& localFolder;
    const std::string& serverFolder;  // as the walk was given it (decoded)
    const std::string& listedFolder;  // as the server names it (decoded): the rows' folder
    const LocalListing& local;
    const CRemoteEntryArray& table;
    NameCoder coder;
    PlanRules rules;
};

enum class Walk : std::uint8_t { Backup, Restore };

enum class StepKind : std::uint8_t {
    // Both walks.
    Ask,        // text: the question. A No passes over the rest of the entry, or, with
                // leavesFolderOnNo, leaves the whole folder as it is
    NameError,  // backup: local, a name the server is not to hold; restore: row, a name with
                // no local form. A box, and the pair stops
    Skip,       // backup: local and row, the server copy is current; restore: row, the local
                // file is, or is kept
    Recurse,    // backup: local, text the server name; restore: row, text the local name
    NotFollowed,  // backup: local, a link to a folder, which is passed over with a log line
    Keep,       // nothing to do: a server row that stays (backup), a local entry that matches
                // its row (restore)
    // Backup.
    Upload,      // local; text: the server name
    // local and row; text: the server name. A file of the row's size whose time falls in
    // the minute a listing to the minute shows for the row: whether it changed since its
    // copy was written only the copy's time to the second tells, which the runner asks the
    // server for (StepRunner::Resolve). It runs as the Skip or the Upload that comes of it.
    CompareAtSeconds,
    MakeFolder,  // local; text: the server name
    RemoveFile,  // row
    RemoveTree,  // row
    // Restore.
    DeleteLocal,      // local: the entry goes now
    ReplaceLater,     // local: the entry goes once the server's file has taken its place
    Fetch,            // row; text: the local name
    ReplaceLocal,     // row; text: the local name the user agreed to have replaced
    MakeLocalFolder,  // row; text: the local name
};

// What the walk does once all the steps of an entry have run.
enum class EntryEnd : std::uint8_t {
    Nothing,
    Pump,        // the window's pending input
    Progress,    // the pair's bar, and the pump
    CountLocal,  // the local entry's size counted as checked, the bar, the pump
    CountRow,    // the row's size counted as checked, the bar, the pump
};

struct Step {
    StepKind kind = StepKind::Keep;
    // The first step of an entry: the walk leaves off before it when a stop was asked for,
    // and once the entry's last step has run, does what end says.
    bool opensEntry = false;
    EntryEnd end = EntryEnd::Nothing;
    bool leavesFolderOnNo = false;
    std::int32_t local = -1;  // index into the local entries, or -1
    std::int32_t row = -1;    // index into the table, or -1
    // See StepKind (FolderPlan::Text): kOwnName where the text is the name of the step's local
    // entry, or of its row when it has none; else the plan's text of that number. A folder
    // of a hundred thousand entries has as many steps and more, so a step keeps no text.
    std::int32_t text = kOwnName;
    static constexpr std::int32_t kOwnName = -1;
};

// The steps of one folder level, and the input they were planned from (which outlives the
// plan).
class FolderPlan {
public:
    FolderPlan(Walk walk, const FolderInput& input) : m_walk(walk), m_input(&input) {}
    FolderPlan(const FolderPlan&) = delete;
    FolderPlan& operator=(const FolderPlan&) = delete;
    FolderPlan(FolderPlan&&) = default;
    FolderPlan& operator=(FolderPlan&&) = default;

    Walk Kind() const { return m_walk; }
    const FolderInput& Input() const { return *m_input; }
    // A step's text (see StepKind).
    std::string_view Text(const Step& step) const;
    // The server path of a backup step's local entry (listed folder and server name); the
    // local path of a step's local entry, or of a restore row's local name.
    std::string ServerPath(const Step& step) const;
    std::string LocalPath(const Step& step) const;
    // The log line a step writes before it acts, if any.
    std::optional<std::string> Line(const Step& step) const;

    // For the plan functions: the number of a copy of text, or Step::kOwnName when it equals
    // ownName.
    std::int32_t AddText(const std::string& text, std::string_view ownName);

    // In blocks, so that a growing plan never holds its steps twice while it moves them (a
    // folder's plans of a hundred thousand steps each did, once per pass).
    std::deque<Step> steps;
    // Restore: what the local pass learned of the table, for the server pass.
    bool anotherCodeListed = false;  // some row reads back under another code
    bool rowsMayShareAPath = false;  // two rows may restore to one local path
    // Entries the exclusions passed over: local ones in a backup, rows in a restore.
    std::size_t excluded = 0;

    // A large file's transfer that goes to the temporary name of its source's identity
    // (ResumableTemporaryName), so that what a broken transfer left there is continued.
    struct ResumeSpot {
        std::int32_t entry;  // backup: the local entry uploaded; restore: the row fetched
        std::string name;    // the temporary name: a server name in a backup, a local one in a restore
        // What a broken transfer left there, fit to go on from (less than the file, and
        // within kResumableForSeconds); 0 when nothing is, and the transfer starts afresh.
        std::uint64_t leftBytes = 0;
    };
    std::vector<ResumeSpot> resumeSpots;
    const ResumeSpot* ResumeSpotOf(std::int32_t entry) const;

private:
    Walk m_walk;
    const FolderInput* m_input;
    TextBlocks m_texts;
    std::vector<std::string_view> m_textViews;
};

// By step index, for the questions a run asked: true for a Yes.
using Answers = std::vector<std::uint8_t>;

// The backup of one folder level: the empty-folder question, each local entry against its
// row, then the server rows no local entry backs up, from the last listed to the first.
FolderPlan PlanBackupFolder(const FolderInput& input);

// The restore of one folder level, in two passes. The local pass settles every local entry
// against the table and asks before anything goes; at the pair's top, over an empty server
// folder, it first asks once whether to go on to the deletions at all (No leaves the pair). The server pass, planned once the local
// pass has run with the answers it got, fetches, skips and recurses, from the last listed
// row to the first. The table holds no temporary uploads (DropTemporaryEntries).
FolderPlan PlanRestoreLocalPass(const FolderInput& input);
FolderPlan PlanRestoreServerPass(const FolderInput& input, const FolderPlan& localPass, const Answers& answers);

// A temporary copy that an upload left on the server, or a folder a names probe left, is not
// restored: it is nothing of the user's, and the next backup of the folder removes it.
void DropTemporaryEntries(CRemoteEntryArray& table);
