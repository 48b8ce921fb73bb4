#include "sync/FolderPlan.h"

#include <algorithm>
#include <ctime>

#include "platform/LocalFileFind.h"
#include "platform/TemporaryName.h"
#include "platform/TextCodec.h"
#include "sync/ExclusionPatterns.h"
#include "sync/NameSet.h"

namespace {
// Adds the steps of one entry: Open begins the entry, Then adds to it.
class StepList {
public:
    explicit StepList(FolderPlan& plan) : m_plan(plan) {}

    void Open(StepKind kind, EntryEnd end, int local, int row, std::int32_t text = Step::kOwnName)
    {
        m_plan.steps.push_back({kind, true, end, false, local, row, text});
    }
    void Then(StepKind kind, int local, int row, std::int32_t text = Step::kOwnName)
    {
        m_plan.steps.push_back({kind, false, EntryEnd::Nothing, false, local, row, text});
    }

private:
    FolderPlan& m_plan;
};

// A name beginning with "." that the walks pass over: every one, unless the pair backs up
// hidden files; then still the program's own temporary copies.
bool IsHiddenPassedOver(std::string_view name, const PlanRules& rules)
{
    return name.starts_with('.') && (!rules.includeHidden || IsTemporaryName(name));
}

bool IsExcluded(const PlanRules& rules, std::string_view localName, bool isFolder)
{
    if (rules.exclusions == nullptr || rules.exclusions->Empty()) return false;
    if (rules.relativeFolder.empty()) return rules.exclusions->IsExcluded(localName, isFolder);
    return rules.exclusions->IsExcluded(std::string(rules.relativeFolder) + "/" + std::string(localName), isFolder);
}

// A server row by its local form; a row with none matches no pattern.
bool IsRowExcluded(const FolderInput& input, const RemoteEntry& row)
{
    if (input.rules.exclusions == nullptr || input.rules.exclusions->Empty()) return false;
    const std::optional<std::string> localName = input.coder.LocalForm(row.m_strName);
    return localName && IsExcluded(input.rules, *localName, row.m_bDirectory != 0);
}

// ---- backup

// Entries a backup never looks at: hidden ones, reserved device names, and all but folders,
// regular files and links to regular files. A linked folder could loop or leave the tree; a
// link that leads nowhere has nothing to send; a device, a socket or a named pipe has no
// content to keep (/dev/zero would be sent without end).
bool IsHiddenOrReserved(const LocalEntry& entry, const PlanRules& rules)
{
    return IsHiddenPassedOver(entry.name, rules) || NameCoder::IsReservedName(entry.name);
}

bool IsPassedOver(const LocalEntry& entry, const PlanRules& rules)
{
    return IsHiddenOrReserved(entry, rules) || entry.kind == LocalKind::Other || entry.kind == LocalKind::LinkToFolder;
}

bool IsExcludedEntry(const LocalEntry& entry, const PlanRules& rules)
{
    return IsExcluded(rules, entry.name, entry.kind == LocalKind::Folder);
}

std::string EmptyFolderQuestion(const FolderInput& input)
{
    return "ローカルフォルダ " + input.localFolder + " は空です。サーバーフォルダ " +
           input.coder.ShownServerPath(input.serverFolder) + " の中身をすべて削除しますか？";
}

// ---- restore

std::string EmptyServerFolderQuestion(const FolderInput& input)
{
    return "サーバーフォルダ " + input.coder.ShownServerPath(input.serverFolder) + " は空です。ローカルフォルダ " +
           input.localFolder + " の中身の削除に進みますか？";
}

// An instant as the questions show it: local time, two digits a field.
std::string FormatLocalTime(std::int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm fields{};
    char text[32] = "";
    if (localtime_r(&time, &fields) != nullptr) std::strftime(text, sizeof text, "%y/%m/%d %H:%M:%S", &fields);
    return text;
}

std::string SignedDecimal(std::uint64_t size) { return std::to_string(static_cast<std::int64_t>(size)); }

std::string MissingOnServerQuestion(const std::string& loc)
{
    return "サーバーに存在しないファイルを削除しますか？\n\n" + loc;
}

std::string FileInPlaceOfFolderQuestion(const std::string& loc)
{
    return "サーバーに同名のファイルが存在します\nローカルのフォルダを削除しますか？\n\n" + loc;
}

std::string NewerFileQuestion(const RemoteEntry& row, const LocalEntry& entry, const std::string& loc)
{
    return "サーバーより新しいファイルがあります\nローカルのファイルを削除して復元しますか？\n\n"
           "サーバー側 更新日時 " + FormatLocalTime(row.m_time) + " サイズ " + SignedDecimal(row.m_nSize) +
           "\nローカル側 更新日時 " + FormatLocalTime(entry.time) + " サイズ " + SignedDecimal(entry.size) +
           "\n\n" + loc;
}

// Code page 932 gives some characters two codes (0x879A and 0x81E6 are both "∵"), while a
// local name turns back into one of them only. A row listed under the other code is still
// the local entry's counterpart: it restores to the same local path.
bool AnyRowHasAnotherCode(const NameCoder& coder, const CRemoteEntryArray& table)
{
    for (int i = 0; i < table.GetSize(); ++i)
        if (coder.HasAnotherCode(table.ElementAt(i).m_strName)) return true;
    return false;
}

// Two rows with one name (an encoded name beside its decoded twin) restore to one path.
bool AnyNameListedTwice(const CRemoteEntryArray& table)
{
    for (int i = 0; i < table.GetSize(); ++i)
        if (table.FindLast(table.ElementAt(i).m_strName) != i) return true;
    return false;
}

// Like FindLast, by the local form of the rows' names.
int FindRowShownAs(const NameCoder& coder, const CRemoteEntryArray& table, std::string_view localName)
{
    for (int i = table.GetSize() - 1; i >= 0; --i) {
        if (coder.LocalForm(table.ElementAt(i).m_strName) == localName) return i;
    }
    return -1;
}

// The row a local entry restores from, or -1: the row listed under the entry's server form,
// the form its backup sent it under. Code page 932 gives some pairs of characters one code
// ("〜" and "～" are both 0x8160): a local name in either form is that row's counterpart, and
// the row restores to it, so no decoding of the row's name decides it. A row listed under the
// other of two codes of one character is found by its local form.
int CounterpartRow(const FolderInput& input, const FolderPlan& plan, std::string_view name,
                   const std::string& serverName)
{
    int i = input.table.FindLast(serverName);
    if (i < 0 && plan.anotherCodeListed) i = FindRowShownAs(input.coder, input.table, name);
    return i;
}

// What the local pass and its answers left for the server pass: rows already matched, rows
// the server pass passes over, local names settled (kept as they are, or just written) and
// local entries the user agreed to have replaced. Where no two rows restore to one path, a
// row's own mark says all there is, and no names are kept.
struct LocalPassOutcome {
    std::vector<std::uint8_t> seen;
    std::vector<std::uint8_t> passedOver;
    // By row: the local entry found as its counterpart, which it restores to, else -1.
    std::vector<int> counterpart;
    NameSet settled;
    NameSet agreedToReplace;
    bool keepsNames = false;

    void Settle(std::string_view name)
    {
        if (keepsNames) settled.Insert(name);
    }
};

LocalPassOutcome OutcomeOf(const FolderInput& input, const FolderPlan& localPass, const Answers& answers)
{
    LocalPassOutcome outcome;
    outcome.seen.assign(static_cast<std::size_t>(input.table.GetSize()), 0);
    outcome.passedOver.assign(static_cast<std::size_t>(input.table.GetSize()), 0);
    outcome.counterpart.assign(static_cast<std::size_t>(input.table.GetSize()), -1);
    outcome.keepsNames = localPass.rowsMayShareAPath;
    for (std::size_t n = 0; n < localPass.steps.size(); ++n) {
        const Step& step = localPass.steps[n];
        if (step.local < 0) continue;
        const LocalEntry& entry = input.local.entries[static_cast<std::size_t>(step.local)];
        const bool isFolder = entry.kind == LocalKind::Folder;
        if (step.row >= 0 && (step.kind == StepKind::Keep || step.kind == StepKind::Ask))
            outcome.counterpart[static_cast<std::size_t>(step.row)] = step.local;
        if (step.kind == StepKind::Keep) {
            outcome.seen[static_cast<std::size_t>(step.row)] = 1;
            if (!isFolder) outcome.Settle(entry.name);
        } else if (step.kind == StepKind::Ask) {
            const bool yes = n < answers.size() && answers[n] != 0;
            if (step.row < 0) {
                // Missing on the server: a Yes removed the entry.
                if (!yes) outcome.Settle(entry.name);
                continue;
            }
            const RemoteEntry& row = input.table.ElementAt(step.row);
            if (yes) {
                // A folder the server lists for a local file is made in its place, fetching
                // nothing; every other agreed entry goes once its replacement is here.
                if (isFolder || !row.m_bDirectory) outcome.agreedToReplace.Insert(entry.name);
            } else {
                outcome.Settle(entry.name);
                // A local folder kept in place of the server's file: that file is not restored.
                if (isFolder) {
                    outcome.passedOver[static_cast<std::size_t>(step.row)] = 1;
                } else {
                    outcome.seen[static_cast<std::size_t>(step.row)] = 1;
                }
            }
        }
    }
    return outcome;
}
}  // namespace

void LocalListing::Add(std::string_view name, std::uint64_t size, std::int64_t time, LocalKind kind,
                       std::uint32_t timeNs)
{
    entries.push_back({NameView(m_names.Add(name)), kind, timeNs, size, time});
}

std::int32_t FolderPlan::AddText(const std::string& text, std::string_view ownName)
{
    if (text == ownName) return Step::kOwnName;
    m_textViews.push_back(m_texts.Add(text));
    return static_cast<std::int32_t>(m_textViews.size() - 1);
}

std::string_view FolderPlan::Text(const Step& step) const
{
    if (step.text != Step::kOwnName) return m_textViews[static_cast<std::size_t>(step.text)];
    if (step.local >= 0) return m_input->local.entries[static_cast<std::size_t>(step.local)].name;
    if (step.row >= 0) return m_input->table.ElementAt(step.row).m_strName;
    return {};
}

namespace {
// A large upload goes to the temporary name of its source's identity. A copy listed under it
// is what a broken upload of this very file left: when it is fresh and shorter than the file
// it is continued, and stays out of the removal pass (the upload puts it in the file's
// place). Any other copy of that name is a leftover the removal pass takes away, so the
// upload goes to a temporary name of its own instead.
void AddUploadResumeSpot(FolderPlan& plan, int local, const std::string& serverName, std::vector<std::uint8_t>& seen)
{
    const FolderInput& input = plan.Input();
    const LocalEntry& entry = input.local.entries[static_cast<std::size_t>(local)];
    // Room for the name however it is coded ("%xx" takes three bytes for one).
    const bool keepName = 3 * serverName.size() + kTemporaryNameDecoration <= kServerNameLimit;
    const std::string localPath = JoinLocalPath(input.localFolder, std::string(entry.name));
    FolderPlan::ResumeSpot spot{local, ResumableTemporaryName(keepName ? serverName : "", ResumeIdentity(localPath, entry.size, entry.time * 1'000'000'000 + entry.timeNs)), 0};
    const int j = input.table.FindLast(spot.name);
    if (j >= 0) {
        const RemoteEntry& row = input.table.ElementAt(j);
        const bool fresh = row.m_nTimeSpan == kUnknownTimeSpan || row.m_time >= input.rules.now - kResumableForSeconds;
        if (row.m_bDirectory || !fresh || row.m_nSize == 0 || row.m_nSize >= entry.size) return;
        seen[static_cast<std::size_t>(j)] = 1;
        spot.leftBytes = row.m_nSize;
    }
    plan.resumeSpots.push_back(std::move(spot));
}
}  // namespace

const FolderPlan::ResumeSpot* FolderPlan::ResumeSpotOf(std::int32_t entry) const
{
    for (const ResumeSpot& spot : resumeSpots)
        if (spot.entry == entry) return &spot;
    return nullptr;
}

// The first local entry whose server name another entry of the folder also comes to ("〜"
// beside "～", which code page 932 writes alike), or -1. Two names can only meet where one
// of them does not read back as itself, so only the names of those are held.
int FirstEntrySharingAServerName(const FolderInput& input)
{
    const auto& entries = input.local.entries;
    const auto backedUp = [&](const LocalEntry& entry) {
        return !IsAscii(entry.name) && !IsHiddenOrReserved(entry, input.rules) && !IsExcludedEntry(entry, input.rules) &&
               !IsPassedOver(entry, input.rules);
    };
    NameSet changedInCoding;
    bool anyChanged = false;
    for (const LocalEntry& entry : entries) {
        if (!backedUp(entry)) continue;
        const std::optional<std::string> name = input.coder.ServerNameOf(entry.name);
        if (name && input.coder.LocalForm(*name) != entry.name) anyChanged = changedInCoding.Insert(*name) || anyChanged;
    }
    if (!anyChanged) return -1;
    NameSet met;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        if (!backedUp(entries[e])) continue;
        const std::optional<std::string> name = input.coder.ServerNameOf(entries[e].name);
        if (!name || !changedInCoding.Contains(*name)) continue;
        if (!met.Insert(*name)) return static_cast<int>(e);
    }
    return -1;
}

namespace {
// The backup of one folder level, decided entry by entry: what it has learned of the rows so
// far is kept here.
class BackupPlanner {
public:
    explicit BackupPlanner(const FolderInput& input)
        : m_input(input),
          m_table(input.table),
          m_plan(Walk::Backup, input),
          m_steps(m_plan),
          m_seen(static_cast<std::size_t>(input.table.GetSize()), 0),
          m_gone(static_cast<std::size_t>(input.table.GetSize()), 0)
    {
    }

    FolderPlan Plan()
    {
        const auto& entries = m_input.local.entries;
        AskIfTheFolderIsEmpty();
        // Two local names for one server name stop the folder before anything of it is sent:
        // the second would overwrite the first's copy.
        if (const int shared = FirstEntrySharingAServerName(m_input); shared >= 0) {
            m_steps.Open(StepKind::NameError, EntryEnd::Nothing, shared, -1);
            return std::move(m_plan);
        }
        for (std::size_t e = 0; e < entries.size(); ++e)
            if (!PlanEntry(static_cast<int>(e))) return std::move(m_plan);
        PlanRemovals();
        return std::move(m_plan);
    }

private:
    // An empty pair folder is more often a drive that is not mounted than a wish to empty
    // the server copy: that is asked first. No leaves the pair as it is, and the run goes on.
    void AskIfTheFolderIsEmpty()
    {
        const auto& entries = m_input.local.entries;
        const PlanRules& rules = m_input.rules;
        if (rules.pairTop && m_table.GetSize() > 0 &&
            std::all_of(entries.begin(), entries.end(), [&](const LocalEntry& entry) {
                return IsPassedOver(entry, rules) || IsExcludedEntry(entry, rules);
            })) {
            m_plan.steps.push_back({StepKind::Ask, false, EntryEnd::Nothing, true, -1, -1,
                                    m_plan.AddText(EmptyFolderQuestion(m_input), {})});
        }
    }

    // False when the entry's name stops the folder.
    bool PlanEntry(int local)
    {
        const LocalEntry& entry = m_input.local.entries[static_cast<std::size_t>(local)];
        const PlanRules& rules = m_input.rules;
        if (IsHiddenOrReserved(entry, rules)) return true;
        // The log names no excluded entry; the run's end line counts them.
        if (IsExcludedEntry(entry, rules)) {
            ++m_plan.excluded;
            return true;
        }
        if (IsPassedOver(entry, rules)) {
            // Said in the log, so that nobody takes the folder's content for backed up.
            if (entry.kind == LocalKind::LinkToFolder) m_steps.Open(StepKind::NotFollowed, EntryEnd::Nothing, local, -1);
            return true;
        }
        const std::optional<std::string> name = m_input.coder.ServerNameOf(entry.name);
        if (!name || IsBackedUp(*name)) {
            m_steps.Open(StepKind::NameError, EntryEnd::Nothing, local, -1);
            return false;
        }
        const std::int32_t text = m_plan.AddText(*name, entry.name);
        if (entry.kind == LocalKind::Folder) {
            PlanFolder(local, *name, text);
        } else {
            PlanFile(local, entry, *name, text);
        }
        return true;
    }

    void PlanFolder(int local, const std::string& name, std::int32_t text)
    {
        int i = m_table.FindLast(name);
        // In "CODE" mode a name not in encoded form may list a file beside its encoded twin,
        // the folder: that folder is the counterpart, whatever the listing order.
        for (int j = m_table.GetSize() - 1; i >= 0 && !m_table.ElementAt(i).m_bDirectory && j >= 0; --j)
            if (m_table.ElementAt(j).m_bDirectory && m_table.ElementAt(j).m_strName == name) i = j;
        if (i >= 0 && m_table.ElementAt(i).m_bDirectory) {
            m_seen[static_cast<std::size_t>(i)] = 1;
            m_steps.Open(StepKind::Recurse, EntryEnd::Pump, local, i, text);
            return;
        }
        m_namesWithoutRow.Insert(name);
        if (i >= 0) {
            m_gone[static_cast<std::size_t>(i)] = 1;
            m_steps.Open(StepKind::RemoveFile, EntryEnd::Pump, local, i);
            m_steps.Then(StepKind::MakeFolder, local, -1, text);
        } else {
            m_steps.Open(StepKind::MakeFolder, EntryEnd::Pump, local, -1, text);
        }
        m_steps.Then(StepKind::Recurse, local, -1, text);
    }

    void PlanFile(int local, const LocalEntry& entry, const std::string& name, std::int32_t text)
    {
        int i = m_table.FindLast(name);
        bool opened = false;
        if (i >= 0 && m_table.ElementAt(i).m_bDirectory) {
            m_gone[static_cast<std::size_t>(i)] = 1;
            m_steps.Open(StepKind::RemoveTree, EntryEnd::CountLocal, local, i);
            opened = true;
            i = -1;
        }
        StepKind kind = StepKind::Upload;
        if (i >= 0) {
            m_seen[static_cast<std::size_t>(i)] = 1;
            const RemoteEntry& row = m_table.ElementAt(i);
            if (row.m_nSize == entry.size && ServerTimeCovers(row, entry.time)) {
                kind = StepKind::Skip;
            } else if (row.m_nSize == entry.size && FallsInListedMinute(row, entry.time)) {
                kind = StepKind::CompareAtSeconds;
            }
        } else {
            m_namesWithoutRow.Insert(name);
        }
        if ((kind == StepKind::Upload || kind == StepKind::CompareAtSeconds) && entry.size >= kResumableSize)
            AddUploadResumeSpot(m_plan, local, name, m_seen);
        if (opened) {
            m_steps.Then(kind, local, i, text);
        } else {
            m_steps.Open(kind, EntryEnd::CountLocal, local, i, text);
        }
    }

    // The server rows no local entry backs up, from the last listed to the first. In "CODE"
    // mode a name not in encoded form ("a b" beside "a%20b") decodes like its encoded twin,
    // and both are addressed by the one re-encoded path: removing a row named like a local
    // entry would remove what was just backed up under that path.
    void PlanRemovals()
    {
        for (int i = m_table.GetSize() - 1; i >= 0; --i) {
            if (m_gone[static_cast<std::size_t>(i)]) continue;
            const RemoteEntry& row = m_table.ElementAt(i);
            StepKind kind = StepKind::Keep;
            // An excluded row is left alone: the exclusion says what not to back up, not what
            // to delete from the server. So is one whose decoded name is a device name ("CON"
            // from "%43ON"): no local entry of that name is ever backed up, and its removal
            // would go to the path the name encodes to, the server's own "CON".
            if (!m_seen[static_cast<std::size_t>(i)] && !IsBackedUp(row.m_strName) && !IsRowExcluded(m_input, row) &&
                !NameCoder::IsReservedName(row.m_strName))
                kind = row.m_bDirectory ? StepKind::RemoveTree : StepKind::RemoveFile;
            m_steps.Open(kind, EntryEnd::Pump, -1, i);
        }
    }

    bool IsBackedUp(std::string_view name) const
    {
        return m_namesWithoutRow.Contains(name) ||
               m_table.AnyIndexNamed(name, [&](int i) { return m_seen[static_cast<std::size_t>(i)] != 0; });
    }

    const FolderInput& m_input;
    const CRemoteEntryArray& m_table;
    FolderPlan m_plan;
    StepList m_steps;
    // Rows a local entry found as its counterpart, and rows removed to make room for an
    // entry of the other kind.
    std::vector<std::uint8_t> m_seen;
    std::vector<std::uint8_t> m_gone;
    // The server names of the local entries backed up here that found no row. Code page 932
    // has one code for some pairs of characters ("〜" and "～"), so two local names can come
    // to one server name: the second would overwrite the first's copy. An entry that finds
    // its counterpart marks that row as seen, and only the others are kept here: a folder of
    // a hundred thousand unchanged files keeps no second copy of its names.
    NameSet m_namesWithoutRow;
};
}  // namespace

FolderPlan PlanBackupFolder(const FolderInput& input) { return BackupPlanner(input).Plan(); }

namespace {
// The name a resumable download of row i writes to, beside localName: of the source's
// identity (the local file's path, the row's size and time).
std::string ResumablePartName(const FolderInput& input, const RemoteEntry& row, const std::string& localName)
{
    const std::string target = JoinLocalPath(input.localFolder, localName);
    const std::string part = ResumableLocalPath(target, ResumeIdentity(target, row.m_nSize, row.m_time));
    return part.substr(part.rfind('/') + 1);
}

// Whether a temporary file of ours is the partial copy a broken download of one of the rows
// left: kept for the server pass to continue while it is fresh.
bool IsResumablePart(const FolderInput& input, const LocalEntry& entry)
{
    if (entry.time < input.rules.now - kResumableForSeconds) return false;
    for (int i = 0; i < input.table.GetSize(); ++i) {
        const RemoteEntry& row = input.table.ElementAt(i);
        if (row.m_bDirectory || row.m_nSize < kResumableSize || entry.size >= row.m_nSize) continue;
        const std::optional<std::string> localName = input.coder.LocalForm(row.m_strName);
        if (localName && ResumablePartName(input, row, *localName) == entry.name) return true;
    }
    return false;
}
}  // namespace

FolderPlan PlanRestoreLocalPass(const FolderInput& input)
{
    FolderPlan plan(Walk::Restore, input);
    plan.anotherCodeListed = AnyRowHasAnotherCode(input.coder, input.table);
    plan.rowsMayShareAPath = plan.anotherCodeListed || AnyNameListedTwice(input.table);
    StepList steps(plan);
    const auto& entries = input.local.entries;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const LocalEntry& entry = entries[e];
        const int local = static_cast<int>(e);
        if (entry.kind == LocalKind::File && IsTemporaryName(entry.name)) {
            // A download of ours that a killed run left behind, unless it is to be continued.
            if (!IsResumablePart(input, entry)) steps.Open(StepKind::DeleteLocal, EntryEnd::Nothing, local, -1);
            continue;
        }
        if (IsHiddenPassedOver(entry.name, input.rules)) continue;
        // An excluded entry is never compared nor deleted; its rows are passed over below.
        if (IsExcluded(input.rules, entry.name, entry.kind == LocalKind::Folder)) continue;
        // A name the server cannot hold can match no row; it is left alone like a hidden entry.
        const std::optional<std::string> serverName = input.coder.ServerNameOf(entry.name);
        if (!serverName || NameCoder::IsReservedName(*serverName)) continue;

        const int i = CounterpartRow(input, plan, entry.name, *serverName);
        const std::string loc = JoinLocalPath(input.localFolder, std::string(entry.name));
        if (i < 0) {
            steps.Open(StepKind::Ask, EntryEnd::Pump, local, -1, plan.AddText(MissingOnServerQuestion(loc), {}));
            steps.Then(StepKind::DeleteLocal, local, -1);
            continue;
        }
        // A link is no folder here: it is compared as a file, by what it points at.
        const RemoteEntry& row = input.table.ElementAt(i);
        if (entry.kind == LocalKind::Folder) {
            if (row.m_bDirectory) {
                steps.Open(StepKind::Keep, EntryEnd::Pump, local, i);
            } else {
                // The folder goes once the server file is here to take its place.
                steps.Open(StepKind::Ask, EntryEnd::Pump, local, i, plan.AddText(FileInPlaceOfFolderQuestion(loc), {}));
                steps.Then(StepKind::ReplaceLater, local, i);
            }
        } else if (row.m_nSize == entry.size && ServerTimeCovers(row, entry.time)) {
            steps.Open(StepKind::Keep, EntryEnd::Pump, local, i);
        } else {
            steps.Open(StepKind::Ask, EntryEnd::Pump, local, i, plan.AddText(NewerFileQuestion(row, entry, loc), {}));
            // A folder is made in the file's place at once; a file goes once its replacement
            // is complete.
            steps.Then(row.m_bDirectory ? StepKind::DeleteLocal : StepKind::ReplaceLater, local, i);
        }
    }
    // An empty server copy is more often the wrong folder or a server that lost it than a
    // wish to empty the local one: that is asked once, before any deletion is. No leaves the
    // pair as it is.
    const bool asksToDelete =
        std::any_of(plan.steps.begin(), plan.steps.end(), [](const Step& step) { return step.kind == StepKind::Ask; });
    if (input.rules.pairTop && input.table.GetSize() == 0 && asksToDelete) {
        plan.steps.insert(plan.steps.begin(), {StepKind::Ask, false, EntryEnd::Nothing, true, -1, -1,
                                               plan.AddText(EmptyServerFolderQuestion(input), {})});
    }
    return plan;
}

namespace {
// A large download goes to the part name of its source's identity; a partial copy the local
// pass kept there is continued.
void AddDownloadResumeSpot(FolderPlan& plan, int row, const std::string& localName)
{
    const FolderInput& input = plan.Input();
    const RemoteEntry& entry = input.table.ElementAt(row);
    FolderPlan::ResumeSpot spot{row, ResumablePartName(input, entry, localName), 0};
    for (const LocalEntry& local : input.local.entries) {
        if (local.name == spot.name && local.kind == LocalKind::File && IsResumablePart(input, local))
            spot.leftBytes = local.size;
    }
    plan.resumeSpots.push_back(std::move(spot));
}
}  // namespace

FolderPlan PlanRestoreServerPass(const FolderInput& input, const FolderPlan& localPass, const Answers& answers)
{
    FolderPlan plan(Walk::Restore, input);
    plan.anotherCodeListed = localPass.anotherCodeListed;
    plan.rowsMayShareAPath = localPass.rowsMayShareAPath;
    StepList steps(plan);
    LocalPassOutcome outcome = OutcomeOf(input, localPass, answers);
    const CRemoteEntryArray& table = input.table;
    for (int i = table.GetSize() - 1; i >= 0; --i) {
        if (outcome.passedOver[static_cast<std::size_t>(i)]) continue;
        const RemoteEntry& row = table.ElementAt(i);
        if (IsRowExcluded(input, row)) {
            ++plan.excluded;
            continue;
        }
        const std::optional<std::string> localName = input.coder.LocalForm(row.m_strName);
        if (!localName) {
            steps.Open(StepKind::NameError, EntryEnd::Nothing, -1, i);
            return plan;
        }
        // A row with a local counterpart restores to it, in whichever form its name is; one
        // without makes the name its code reads as.
        const int counterpart = outcome.counterpart[static_cast<std::size_t>(i)];
        const std::string target =
            counterpart >= 0 ? std::string(input.local.entries[static_cast<std::size_t>(counterpart)].name) : *localName;
        const std::int32_t text = plan.AddText(target, row.m_strName);
        const bool seen = outcome.seen[static_cast<std::size_t>(i)] != 0;
        if (row.m_bDirectory) {
            if (seen) {
                steps.Open(StepKind::Recurse, EntryEnd::Progress, counterpart, i, text);
            } else {
                steps.Open(StepKind::MakeLocalFolder, EntryEnd::Progress, counterpart, i, text);
                steps.Then(StepKind::Recurse, counterpart, i, text);
            }
        } else if (seen || outcome.settled.Contains(target)) {
            steps.Open(StepKind::Skip, EntryEnd::CountRow, counterpart, i, text);
        } else {
            const bool agreed = outcome.agreedToReplace.Contains(target);
            steps.Open(agreed ? StepKind::ReplaceLocal : StepKind::Fetch, EntryEnd::CountRow, counterpart, i, text);
            if (row.m_nSize >= kResumableSize) AddDownloadResumeSpot(plan, i, target);
            // A later row that restores to the same path is not written over this one.
            outcome.Settle(target);
        }
    }
    return plan;
}

void DropTemporaryEntries(CRemoteEntryArray& table)
{
    for (int i = table.GetSize() - 1; i >= 0; --i)
        if (IsTemporaryName(table.ElementAt(i).m_strName)) table.RemoveAt(i);
}

std::string FolderPlan::ServerPath(const Step& step) const
{
    return m_input->listedFolder + "/" + std::string(Text(step));
}

std::string FolderPlan::LocalPath(const Step& step) const
{
    if (step.local >= 0)
        return JoinLocalPath(m_input->localFolder, std::string(m_input->local.entries[static_cast<std::size_t>(step.local)].name));
    return JoinLocalPath(m_input->localFolder, std::string(Text(step)));
}

std::optional<std::string> FolderPlan::Line(const Step& step) const
{
    const auto shown = [&](const char* verb, const std::string& serverPath) {
        return std::string(verb) + m_input->coder.ShownServerPath(serverPath);
    };
    if (m_walk == Walk::Backup) {
        switch (step.kind) {
            case StepKind::Skip: return shown("Skip ", ServerPath(step));
            case StepKind::NotFollowed: return "Link Not Followed " + LocalPath(step);
            case StepKind::Upload: return shown("Copy ", ServerPath(step));
            case StepKind::MakeFolder: return shown("CreateDirectory ", ServerPath(step));
            case StepKind::RemoveFile: return shown("Remove ", m_input->table.ServerPathAt(step.row));
            case StepKind::RemoveTree: return shown("RemoveDir ", m_input->table.ServerPathAt(step.row));
            default: return std::nullopt;
        }
    }
    switch (step.kind) {
        case StepKind::DeleteLocal: return "Remove " + LocalPath(step);
        case StepKind::ReplaceLater: {
            const bool folder = m_input->local.entries[static_cast<std::size_t>(step.local)].kind == LocalKind::Folder;
            return (folder ? "RemoveDir " : "Remove ") + LocalPath(step);
        }
        case StepKind::Skip: return "Skip " + LocalPath(step);
        case StepKind::Fetch:
        case StepKind::ReplaceLocal: return "Copy " + LocalPath(step);
        default: return std::nullopt;
    }
}
