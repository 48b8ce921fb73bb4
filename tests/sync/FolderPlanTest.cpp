// Decision tables of the walks' plans: local entries, server rows, the coding mode and the
// answers in, the steps out. No server, no disk.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/TemporaryName.h"
#include "sync/ExclusionPatterns.h"
#include "sync/FolderPlan.h"
#include "sync/TimeZone.h"

namespace {
constexpr int kCode = 0;
constexpr int kSjis = 1;
constexpr int kUtf8 = 2;
constexpr std::int64_t kT = 1'700'000'000;  // a local file's time

struct LocalRow {
    const char* name;
    LocalKind kind = LocalKind::File;
    std::uint64_t size = 1;
    std::int64_t time = kT;
};

struct ServerRow {
    const char* name;
    bool folder = false;
    std::uint64_t size = 1;
    std::int64_t time = kT;
    std::int32_t span = 0;
};

LocalRow Folder(const char* name) { return {name, LocalKind::Folder, 0, kT}; }
ServerRow RowFolder(const char* name) { return {name, true, 0, kT, 0}; }

const char* KindName(StepKind kind)
{
    switch (kind) {
        case StepKind::Ask: return "Ask";
        case StepKind::NameError: return "NameError";
        case StepKind::Skip: return "Skip";
        case StepKind::Recurse: return "Recurse";
        case StepKind::Keep: return "Keep";
        case StepKind::Upload: return "Upload";
        case StepKind::CompareAtSeconds: return "CompareAtSeconds";
        case StepKind::MakeFolder: return "MakeFolder";
        case StepKind::RemoveFile: return "RemoveFile";
        case StepKind::RemoveTree: return "RemoveTree";
        case StepKind::DeleteLocal: return "DeleteLocal";
        case StepKind::ReplaceLater: return "ReplaceLater";
        case StepKind::Fetch: return "Fetch";
        case StepKind::ReplaceLocal: return "ReplaceLocal";
        case StepKind::MakeLocalFolder: return "MakeLocalFolder";
    }
    return "?";
}

// A pair's choices of what is backed up, and the folder's place in the pair.
struct Choices {
    std::vector<std::string> exclusions;
    bool includeHidden = false;
    std::string relativeFolder;
    std::int64_t now = 0;
};

// One folder level built from rows, with its plan input.
class Level {
public:
    Level(const std::vector<LocalRow>& localRows, const std::vector<ServerRow>& serverRows, int mode, bool pairTop = true,
          const Choices& choices = {})
        : m_exclusions(choices.exclusions),
          m_relativeFolder(choices.relativeFolder),
          m_input{m_localFolder, m_serverFolder, m_serverFolder, m_local, m_table, NameCoder(mode),
                  {.pairTop = pairTop, .exclusions = &m_exclusions, .relativeFolder = m_relativeFolder,
                   .includeHidden = choices.includeHidden, .now = choices.now}}
    {
        m_local.listed = true;
        for (const LocalRow& row : localRows) m_local.Add(row.name, row.size, row.time, row.kind);
        m_table.SetFolder(m_serverFolder);
        for (const ServerRow& server : serverRows) {
            RemoteEntry row;
            row.m_strName = server.name;
            row.m_bDirectory = server.folder ? 1 : 0;
            row.m_nSize = server.size;
            row.m_time = server.time;
            row.m_nTimeSpan = server.span;
            m_table.SetAtGrow(m_table.GetSize(), row);
        }
    }

    const FolderInput& Input() const { return m_input; }
    CRemoteEntryArray& Table() { return m_table; }

    // Each step as "Kind subject": the local entry's name, else the row's listed name.
    std::vector<std::string> Shown(const FolderPlan& plan) const
    {
        std::vector<std::string> shown;
        for (const Step& step : plan.steps) {
            std::string line = KindName(step.kind);
            if (step.local >= 0) {
                line += " " + std::string(m_local.entries[static_cast<std::size_t>(step.local)].name);
            } else if (step.row >= 0) {
                line += " " + std::string(m_table.ElementAt(step.row).m_strName.View());
            }
            shown.push_back(line);
        }
        return shown;
    }

    // The restore's two passes, the questions answered in order from answers; the server
    // pass's steps follow a "|".
    std::vector<std::string> Restore(const std::vector<bool>& answers) const
    {
        const FolderPlan localPass = PlanRestoreLocalPass(m_input);
        Answers byStep(localPass.steps.size(), 0);
        std::size_t next = 0;
        for (std::size_t n = 0; n < localPass.steps.size(); ++n) {
            if (localPass.steps[n].kind != StepKind::Ask) continue;
            EXPECT_LT(next, answers.size()) << "more questions than answers";
            byStep[n] = next < answers.size() && answers[next++] ? 1 : 0;
        }
        EXPECT_EQ(next, answers.size()) << "fewer questions than answers";
        std::vector<std::string> shown = Shown(localPass);
        shown.push_back("|");
        for (const std::string& line : Shown(PlanRestoreServerPass(m_input, localPass, byStep))) shown.push_back(line);
        return shown;
    }

private:
    std::string m_localFolder = "/home/u/pair";
    std::string m_serverFolder = "/srv";
    LocalListing m_local;
    CRemoteEntryArray m_table;
    ExclusionPatterns m_exclusions;
    std::string m_relativeFolder;
    FolderInput m_input;
};

struct BackupCase {
    const char* id;
    int mode;
    std::vector<LocalRow> local;
    std::vector<ServerRow> server;
    std::vector<std::string> steps;
    bool pairTop = true;
};

void PrintTo(const BackupCase& c, std::ostream* out) { *out << c.id; }

class BackupPlanTable : public testing::TestWithParam<BackupCase> {};

TEST_P(BackupPlanTable, GivesTheStepsInTheOrderTheWalkActs)
{
    const BackupCase& c = GetParam();
    const Level level(c.local, c.server, c.mode, c.pairTop);
    EXPECT_EQ(level.Shown(PlanBackupFolder(level.Input())), c.steps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupPlanTable,
    testing::Values(
        BackupCase{"NewFileAndFolder", kCode, {{"a"}, Folder("d")}, {}, {"Upload a", "MakeFolder d", "Recurse d"}},
        BackupCase{"SameFileIsSkipped", kCode, {{"a"}}, {{"a"}}, {"Skip a", "Keep a"}},
        BackupCase{"OtherSizeIsCopied", kCode, {{"a", LocalKind::File, 2}}, {{"a"}}, {"Upload a", "Keep a"}},
        BackupCase{"NewerLocalTimeIsCopied", kCode, {{"a", LocalKind::File, 1, kT + 1}}, {{"a"}}, {"Upload a", "Keep a"}},
        BackupCase{"OlderLocalTimeIsSkipped", kCode, {{"a", LocalKind::File, 1, kT - 5}}, {{"a"}}, {"Skip a", "Keep a"}},
        // A listed minute covers only a file written before the minute began; a file of the
        // same size written within it is left to the copy's time to the second.
        BackupCase{"SameSizeWithinTheListedMinuteIsComparedAtSeconds", kCode, {{"a", LocalKind::File, 1, kT - 30}},
                   {{"a", false, 1, kT, 60}}, {"CompareAtSeconds a", "Keep a"}},
        BackupCase{"OtherSizeWithinTheListedMinuteIsCopied", kCode, {{"a", LocalKind::File, 2, kT - 30}},
                   {{"a", false, 1, kT, 60}}, {"Upload a", "Keep a"}},
        BackupCase{"SameSizeAfterTheListedMinuteIsCopied", kCode, {{"a", LocalKind::File, 1, kT + 1}},
                   {{"a", false, 1, kT, 60}}, {"Upload a", "Keep a"}},
        BackupCase{"EditBeforeTheListedMinuteIsSkipped", kCode, {{"a", LocalKind::File, 1, kT - 60}},
                   {{"a", false, 1, kT, 60}}, {"Skip a", "Keep a"}},
        BackupCase{"UnknownServerTimeIsCopied", kCode, {{"a"}}, {{"a", false, 1, kT, -1}}, {"Upload a", "Keep a"}},
        BackupCase{"LinkToFileIsBackedUp", kCode, {{"l", LocalKind::LinkToFile}}, {}, {"Upload l"}},
        BackupCase{"FileWhereTheServerHasAFolder", kCode, {{"x"}}, {RowFolder("x")}, {"RemoveTree x", "Upload x"}},
        BackupCase{"FolderWhereTheServerHasAFile", kCode, {Folder("x")}, {{"x"}},
                   {"RemoveFile x", "MakeFolder x", "Recurse x"}},
        BackupCase{"FolderOnBothSidesIsEntered", kCode, {Folder("d")}, {RowFolder("d")}, {"Recurse d", "Keep d"}},
        // Server-only rows go from the last listed to the first.
        BackupCase{"ServerOnlyRowsRemovedLastFirst", kCode, {}, {{"f"}, RowFolder("g"), {"h"}},
                   {"Ask", "RemoveFile h", "RemoveTree g", "RemoveFile f"}},
        BackupCase{"RowsDecodedToDeviceNamesAreKept", kCode, {{"a"}}, {{"CON"}, {"nul"}, {"x"}},
                   {"Upload a", "RemoveFile x", "Keep nul", "Keep CON"}},
        BackupCase{"HiddenReservedAndSpecialArePassedOver", kCode,
                   {{".hidden"}, {"CON"}, {"nul"}, {"fifo", LocalKind::Other}, {"a"}}, {}, {"Upload a"}},
        // The empty-folder question only at the pair's top and only over a server copy.
        BackupCase{"EmptyPairFolderOverServerCopyAsksFirst", kCode, {{".hidden"}}, {{"f"}}, {"Ask", "RemoveFile f"}},
        BackupCase{"EmptyFolderBeneathThePairAsksNothing", kCode, {}, {{"f"}}, {"RemoveFile f"}, false},
        BackupCase{"EmptyPairFolderOverEmptyServerAsksNothing", kCode, {}, {}, {}},
        // A name the server is not to hold ends the plan where it stands.
        BackupCase{"BackslashInNameStops", kUtf8, {{"a"}, {"b\\c"}, {"d"}}, {{"z"}}, {"Upload a", "NameError b\\c"}},
        BackupCase{"ControlCharacterStops", kCode, {{"a\x01"}}, {}, {"NameError a\x01"}},
        BackupCase{"NameWithoutCodePage932FormStops", kSjis, {{"\xF0\x9F\x98\x80"}}, {}, {"NameError \xF0\x9F\x98\x80"}},
        // "〜" and "～" have one code in code page 932: the second would overwrite the first, so
        // the folder stops before anything of it is sent.
        BackupCase{"TwoLocalNamesForOneServerNameStop", kSjis,
                   {{"a"}, {"\xE3\x80\x9C"}, {"\xEF\xBD\x9E"}}, {}, {"NameError \xEF\xBD\x9E"}},
        BackupCase{"TwoLocalNamesForOneServerRowStop", kSjis,
                   {{"\xEF\xBD\x9E"}, {"\xE3\x80\x9C"}}, {{"\x81\x60"}}, {"NameError \xE3\x80\x9C"}},
        // "CODE": a name listed both encoded and not decodes twice to one name: the folder is
        // the counterpart, and the file row named like it stays.
        BackupCase{"CodeModeFolderFindsItsTwinBesideAFile", kCode, {Folder("a b")}, {RowFolder("a b"), {"a b"}},
                   {"Recurse a b", "Keep a b", "Keep a b"}},
        BackupCase{"CodeModeFileKeepsItsTwinRow", kCode, {{"a b"}}, {{"a b"}, {"a b", false, 9}},
                   {"Upload a b", "Keep a b", "Keep a b"}}),
    [](const testing::TestParamInfo<BackupCase>& info) { return std::string(info.param.id); });

const std::string kLocalTemporary = NewTemporaryName("a");
const std::string kServerTemporary = NewTemporaryName("b");

struct RestoreCase {
    const char* id;
    int mode;
    std::vector<LocalRow> local;
    std::vector<ServerRow> server;
    std::vector<bool> answers;
    std::vector<std::string> steps;
};

void PrintTo(const RestoreCase& c, std::ostream* out) { *out << c.id; }

class RestorePlanTable : public testing::TestWithParam<RestoreCase> {};

TEST_P(RestorePlanTable, GivesTheStepsOfBothPasses)
{
    const RestoreCase& c = GetParam();
    Level level(c.local, c.server, c.mode);
    DropTemporaryEntries(level.Table());
    EXPECT_EQ(level.Restore(c.answers), c.steps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestorePlanTable,
    testing::Values(
        RestoreCase{"IntoAnEmptyFolder", kCode, {}, {{"f"}, RowFolder("d")}, {},
                    {"|", "MakeLocalFolder d", "Recurse d", "Fetch f"}},
        RestoreCase{"SameFileIsSkipped", kCode, {{"a"}}, {{"a"}}, {}, {"Keep a", "|", "Skip a"}},
        RestoreCase{"FolderOnBothSidesIsEnteredAsItIs", kCode, {Folder("d")}, {RowFolder("d")}, {},
                    {"Keep d", "|", "Recurse d"}},
        // Over an empty server folder the pair's top asks first whether to go on at all (the
        // walk leaves the pair on No).
        RestoreCase{"LocalOnlyRemovedOnYes", kCode, {{"x"}}, {}, {true, true}, {"Ask", "Ask x", "DeleteLocal x", "|"}},
        RestoreCase{"LocalOnlyBesideAServerFileAsksOnce", kCode, {{"x"}}, {{"f"}}, {false},
                    {"Ask x", "DeleteLocal x", "|", "Fetch f"}},
        RestoreCase{"EmptyServerFolderOverHiddenOnlyAsksNothing", kCode, {{".hidden"}}, {}, {}, {"|"}},
        RestoreCase{"ChangedLocalFileReplacedOnYes", kCode, {{"a", LocalKind::File, 2}}, {{"a"}}, {true},
                    {"Ask a", "ReplaceLater a", "|", "ReplaceLocal a"}},
        RestoreCase{"ChangedLocalFileKeptOnNo", kCode, {{"a", LocalKind::File, 2}}, {{"a"}}, {false},
                    {"Ask a", "ReplaceLater a", "|", "Skip a"}},
        RestoreCase{"LocalFolderWhereTheServerHasAFileOnYes", kCode, {Folder("x")}, {{"x"}}, {true},
                    {"Ask x", "ReplaceLater x", "|", "ReplaceLocal x"}},
        // No keeps the folder; the server's file is then not restored at all.
        RestoreCase{"LocalFolderWhereTheServerHasAFileOnNo", kCode, {Folder("x")}, {{"x"}}, {false},
                    {"Ask x", "ReplaceLater x", "|"}},
        RestoreCase{"LocalFileWhereTheServerHasAFolderOnYes", kCode, {{"x"}}, {RowFolder("x")}, {true},
                    {"Ask x", "DeleteLocal x", "|", "MakeLocalFolder x", "Recurse x"}},
        RestoreCase{"LocalFileWhereTheServerHasAFolderOnNo", kCode, {{"x"}}, {RowFolder("x")}, {false},
                    {"Ask x", "DeleteLocal x", "|", "Recurse x"}},
        // A download of ours left by a killed run goes without a question; an upload's
        // temporary copy on the server is not restored.
        RestoreCase{"TemporaryCopiesOnBothSides", kCode, {{kLocalTemporary.c_str()}},
                    {{kServerTemporary.c_str()}, {"c"}}, {}, {"DeleteLocal " + kLocalTemporary, "|", "Fetch c"}},
        RestoreCase{"HiddenReservedAndUnsendableLocalNamesAreLeftAlone", kUtf8,
                    {{".hidden"}, {"AUX"}, {"a\\b"}}, {}, {}, {"|"}},
        RestoreCase{"RowWithoutALocalFormStops", kUtf8, {}, {{"ok"}, {"\xFF"}, {"later"}}, {},
                    {"|", "Fetch later", "NameError \xFF"}},
        RestoreCase{"NameListedTwiceIsFetchedOnce", kCode, {}, {{"a"}, {"a"}}, {}, {"|", "Fetch a", "Skip a"}},
        RestoreCase{"NameListedTwiceBesideALocalFileIsSkipped", kCode, {{"a"}}, {{"a"}, {"a"}}, {},
                    {"Keep a", "|", "Skip a", "Skip a"}},
        // Code page 932 lists "∵" under two codes: one local path, fetched once.
        RestoreCase{"OneCharacterUnderTwoCodesIsFetchedOnce", kSjis, {}, {{"\x87\x9A"}, {"\x81\xE6"}}, {},
                    {"|", "Fetch \x81\xE6", "Skip \x87\x9A"}},
        // A row with a local counterpart restores to that entry, under the entry's name.
        RestoreCase{"LocalFileMatchesItsRowUnderTheOtherCode", kSjis, {{"\xE2\x88\xB5"}}, {{"\x87\x9A"}}, {},
                    {"Keep \xE2\x88\xB5", "|", "Skip \xE2\x88\xB5"}},
        // "〜" and "～" are both sent as 0x8160: either local name is the row's counterpart.
        RestoreCase{"WaveDashIsTheRowsCounterpart", kSjis, {{"\xE3\x80\x9C"}}, {{"\x81\x60"}}, {},
                    {"Keep \xE3\x80\x9C", "|", "Skip \xE3\x80\x9C"}},
        RestoreCase{"FullWidthTildeIsTheRowsCounterpart", kSjis, {{"\xEF\xBD\x9E"}}, {{"\x81\x60"}}, {},
                    {"Keep \xEF\xBD\x9E", "|", "Skip \xEF\xBD\x9E"}},
        // A changed counterpart agreed to be replaced is replaced where it stands.
        RestoreCase{"ChangedCounterpartUnderTheOtherFormIsReplacedInPlace", kSjis,
                    {{"\xEF\xBD\x9E", LocalKind::File, 2}}, {{"\x81\x60"}}, {true},
                    {"Ask \xEF\xBD\x9E", "ReplaceLater \xEF\xBD\x9E", "|", "ReplaceLocal \xEF\xBD\x9E"}}),
    [](const testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.id); });

// What the pair's options change: exclusions and hidden files.
struct ChoiceCase {
    const char* id;
    Walk walk;
    Choices choices;
    std::vector<LocalRow> local;
    std::vector<ServerRow> server;
    std::vector<bool> answers;
    std::vector<std::string> steps;
    std::size_t excluded;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.id; }

class ChoicePlanTable : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoicePlanTable, GivesTheStepsAndCountsWhatWasExcluded)
{
    const ChoiceCase& c = GetParam();
    Level level(c.local, c.server, kCode, false, c.choices);
    if (c.walk == Walk::Backup) {
        const FolderPlan plan = PlanBackupFolder(level.Input());
        EXPECT_EQ(level.Shown(plan), c.steps);
        EXPECT_EQ(plan.excluded, c.excluded);
        return;
    }
    DropTemporaryEntries(level.Table());
    EXPECT_EQ(level.Restore(c.answers), c.steps);
    const FolderPlan localPass = PlanRestoreLocalPass(level.Input());
    Answers byStep(localPass.steps.size(), 0);
    EXPECT_EQ(PlanRestoreServerPass(level.Input(), localPass, byStep).excluded, c.excluded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChoicePlanTable,
    testing::Values(
        ChoiceCase{"ExcludedFileAndFolderAreNotSentNorEntered", Walk::Backup, {{"*.tmp", "node_modules/"}},
                   {{"a.tmp"}, {"b"}, Folder("node_modules")}, {}, {}, {"Upload b"}, 2},
        ChoiceCase{"AFileNamedLikeAFolderPatternIsSent", Walk::Backup, {{"node_modules/"}},
                   {{"node_modules"}}, {}, {}, {"Upload node_modules"}, 0},
        ChoiceCase{"ExcludedServerRowsAreNeverRemoved", Walk::Backup, {{"*.tmp", "/cache/"}}, {},
                   {{"x.tmp"}, RowFolder("cache"), {"old"}}, {}, {"RemoveFile old", "Keep cache", "Keep x.tmp"}, 0},
        ChoiceCase{"ExcludedOnBothSidesStaysAsItIs", Walk::Backup, {{"*.log"}}, {{"a.log", LocalKind::File, 5}},
                   {{"a.log"}}, {}, {"Keep a.log"}, 1},
        ChoiceCase{"NegationSendsTheKeptOne", Walk::Backup, {{"*.log", "!keep.log"}}, {{"a.log"}, {"keep.log"}}, {},
                   {}, {"Upload keep.log"}, 1},
        // Patterns are matched by the path beneath the pair's folder.
        ChoiceCase{"AnchoredPatternIsTheTopsOnly", Walk::Backup, {{"/cache/"}, false, "src"}, {Folder("cache")}, {},
                   {}, {"MakeFolder cache", "Recurse cache"}, 0},
        ChoiceCase{"PathPatternBeneathThePair", Walk::Backup, {{"src/cache/"}, false, "src"}, {Folder("cache")},
                   {RowFolder("cache")}, {}, {"Keep cache"}, 1},
        ChoiceCase{"JapaneseNames", Walk::Backup, {{"写真/サムネイル/"}, false, "写真"},
                   {Folder("サムネイル"), {"海.jpg"}}, {}, {}, {"Upload 海.jpg"}, 1},
        // Hidden files, when the pair backs them up: like any other, but the program's own copies.
        ChoiceCase{"HiddenIncludedAreBackedUp", Walk::Backup, {{}, true},
                   {{".bashrc"}, Folder(".ssh"), {kLocalTemporary.c_str()}}, {}, {},
                   {"Upload .bashrc", "MakeFolder .ssh", "Recurse .ssh"}, 0},
        ChoiceCase{"HiddenIncludedServerOnlyAndLeftoversGo", Walk::Backup, {{}, true}, {{".profile"}},
                   {{".profile"}, {".old"}, {kServerTemporary.c_str()}}, {},
                   {"Skip .profile", "RemoveFile " + kServerTemporary, "RemoveFile .old", "Keep .profile"}, 0},
        ChoiceCase{"HiddenLeftOutByDefault", Walk::Backup, {}, {{".bashrc"}}, {{".bashrc"}}, {},
                   {"RemoveFile .bashrc"}, 0},
        // Restore: an excluded row is not fetched, an excluded local entry not compared.
        ChoiceCase{"ExcludedRowsAreNotFetched", Walk::Restore, {{"*.tmp"}}, {{"a.tmp", LocalKind::File, 2}},
                   {{"a.tmp"}, {"b.tmp"}, {"c"}}, {}, {"|", "Fetch c"}, 2},
        ChoiceCase{"ExcludedFolderRowIsNotEntered", Walk::Restore, {{"build/"}}, {}, {RowFolder("build"), {"a"}}, {},
                   {"|", "Fetch a"}, 1},
        ChoiceCase{"HiddenIncludedLocalIsCompared", Walk::Restore, {{}, true}, {{".bashrc", LocalKind::File, 2}},
                   {{".bashrc"}}, {true}, {"Ask .bashrc", "ReplaceLater .bashrc", "|", "ReplaceLocal .bashrc"}, 0},
        ChoiceCase{"HiddenIncludedLeftoverDownloadStillGoes", Walk::Restore, {{}, true},
                   {{kLocalTemporary.c_str()}}, {}, {}, {"DeleteLocal " + kLocalTemporary, "|"}, 0}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.id); });

// A large upload's temporary name follows from its source: a fresh, shorter copy under it is
// continued and kept out of the removal pass; any other is a leftover, and the upload goes to
// a name of its own.
struct ResumeCase {
    const char* id;
    std::uint64_t fileSize;
    std::uint64_t copySize;  // 0: no copy listed
    std::int64_t copyAge;
    bool spot;
    std::uint64_t leftBytes;
    bool copyRemoved;
};
void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.id; }

constexpr std::uint64_t kMiB = 1 << 20;
const ResumeCase kResumeCases[] = {
    {"FreshShorterCopyIsContinued", 64 * kMiB, 20 * kMiB, 3600, true, 20 * kMiB, false},
    {"NoCopyYetStillGetsTheName", 64 * kMiB, 0, 0, true, 0, false},
    {"CopyOlderThanAWeekIsALeftover", 64 * kMiB, 20 * kMiB, 8 * 24 * 3600, false, 0, true},
    {"CopyAsLongAsTheFileIsALeftover", 64 * kMiB, 64 * kMiB, 3600, false, 0, true},
    {"SmallFileIsSentAsEver", 8 * kMiB - 1, 0, 0, false, 0, false},
};

class ResumePlanTable : public testing::TestWithParam<ResumeCase> {};

TEST_P(ResumePlanTable, NamesTheCopyToGoOnFrom)
{
    const ResumeCase& c = GetParam();
    const std::int64_t now = kT + 86400;
    const std::string copy = ResumableTemporaryName(
        "video.bin", ResumeIdentity("/home/u/pair/video.bin", c.fileSize, kT * 1'000'000'000));
    std::vector<ServerRow> server;
    if (c.copySize > 0) server.push_back({copy.c_str(), false, c.copySize, now - c.copyAge, 0});
    const Level level({{"video.bin", LocalKind::File, c.fileSize, kT}}, server, kCode, false, {{}, false, "", now});
    const FolderPlan plan = PlanBackupFolder(level.Input());
    const FolderPlan::ResumeSpot* spot = plan.ResumeSpotOf(0);
    ASSERT_EQ(spot != nullptr, c.spot);
    if (spot != nullptr) {
        EXPECT_EQ(spot->name, copy);
        EXPECT_EQ(spot->leftBytes, c.leftBytes);
    }
    std::vector<std::string> expected{"Upload video.bin"};
    if (c.copySize > 0) expected.push_back((c.copyRemoved ? "RemoveFile " : "Keep ") + copy);
    EXPECT_EQ(level.Shown(plan), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResumePlanTable, testing::ValuesIn(kResumeCases),
                         [](const testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.id); });

// The questions as the window shows them, and the entry each step belongs to.
TEST(FolderPlanQuestions, CarryTheirTextAndLeaveTheFolderOnlyForTheEmptyFolderQuestion)
{
    const Level backup({}, {{"f"}}, kCode);
    const FolderPlan backupPlan = PlanBackupFolder(backup.Input());
    ASSERT_FALSE(backupPlan.steps.empty());
    EXPECT_EQ(backupPlan.Text(backupPlan.steps[0]),
              "ローカルフォルダ /home/u/pair は空です。サーバーフォルダ /srv の中身をすべて削除しますか？");
    EXPECT_TRUE(backupPlan.steps[0].leavesFolderOnNo);

    const ScopedTimeZone tokyo("Asia/Tokyo");
    const Level restore({{"a", LocalKind::File, 2, kT}}, {{"a", false, 1, kT - 3600}}, kCode);
    const FolderPlan restorePlan = PlanRestoreLocalPass(restore.Input());
    ASSERT_EQ(restorePlan.steps.size(), 2u);
    // 1700000000 is 23/11/15 07:13:20 in Tokyo.
    EXPECT_EQ(restorePlan.Text(restorePlan.steps[0]),
              "サーバーより新しいファイルがあります\nローカルのファイルを削除して復元しますか？\n\n"
              "サーバー側 更新日時 23/11/15 06:13:20 サイズ 1\nローカル側 更新日時 23/11/15 07:13:20 サイズ 2\n\n"
              "/home/u/pair/a");
    EXPECT_FALSE(restorePlan.steps[0].leavesFolderOnNo);
    EXPECT_TRUE(restorePlan.steps[0].opensEntry);
    EXPECT_FALSE(restorePlan.steps[1].opensEntry);
}

// The log lines the steps write, in the server's form shown as UTF-8.
TEST(FolderPlanLines, NameTheServerPathForBackupAndTheLocalPathForRestore)
{
    const Level level({{"\xE8\xA1\xA8"}, {"b"}}, {RowFolder("x"), {"\x95\x5C"}}, kSjis);
    const FolderPlan backup = PlanBackupFolder(level.Input());
    std::vector<std::string> lines;
    for (const Step& step : backup.steps)
        if (const auto line = backup.Line(step)) lines.push_back(*line);
    EXPECT_EQ(lines, (std::vector<std::string>{"Skip /srv/\xE8\xA1\xA8", "Copy /srv/b", "RemoveDir /srv/x"}));

    const FolderPlan localPass = PlanRestoreLocalPass(level.Input());
    const FolderPlan serverPass = PlanRestoreServerPass(level.Input(), localPass, Answers(localPass.steps.size(), 1));
    lines.clear();
    for (const Step& step : serverPass.steps)
        if (const auto line = serverPass.Line(step)) lines.push_back(*line);
    EXPECT_EQ(lines, (std::vector<std::string>{"Skip /home/u/pair/\xE8\xA1\xA8"}));
}
}  // namespace
