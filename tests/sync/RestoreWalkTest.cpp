/*
 * Restores server folders into a local folder over FTP and checks what is left on disk, what was
 * logged and what the user was asked or told. Most tests store server files with one fixed old
 * time, prepare the local side, queue the answers and any Cancel press, and then call Restore,
 * which runs the whole walk before it returns. A walk lists the server folder, goes through the
 * local entries with its questions, and then restores the listed rows. Restore gives 1 for a
 * finished or stopped walk and 0 for a failed one. Many logs are compared sorted, because listing
 * order may differ between servers and disks.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sync/RemoteEntry.h"
#include "sync/RestoreFixture.h"

using namespace restore_test;

namespace {

// Restore walks run against each kind of real server.
class RestoreWalkTest : public FtpServerTest {
protected:
    // The base class may skip the test, and a skip there returns from the base SetUp alone.
    // Without the check this function would go on to build a bench on a server that may not be
    // running.
    void SetUp() override
    {
        FtpServerTest::SetUp();
        if (IsSkipped()) return;
        bench = std::make_unique<RestoreBench>(Server());
    }
    // GoogleTest runs TearDown after a skipped SetUp too, so bench may still be null here, which
    // reset accepts. The bench was built on the server and goes before the base class cleans up.
    void TearDown() override
    {
        bench.reset();
        FtpServerTest::TearDown();
    }
    // Gives the server file a fixed time in place of the moment it was stored. Tests can then
    // place local files before, at or after it, and a restored copy can be checked against
    // RowTime.
    void PutOld(const std::string& relative, const std::string& content)
    {
        Server().PutFile(relative, content);
        Server().SetModified(relative, static_cast<std::time_t>(kOldTime));
    }

    // The time a row of a file PutOld made carries: exact from MLSD, else the end of its
    // listed day.
    std::int64_t RowTime() { return Server().ListsExactTimes() ? kOldTime : kOldRowTime; }

    // Before the server starts, so that its listings use the same zone.
    ScopedTimeZone zone{"Asia/Tokyo"};
    // Made anew for each test in SetUp and null when the test is skipped. Tests that loop over
    // several cases share one bench, so they must clear its state themselves.
    std::unique_ptr<RestoreBench> bench;
};

// Covers a nested folder, an empty file and an empty folder in one tree. The second run shows that
// a restored tree counts as up to date, which depends on the first run having given the files the
// server's times.
TEST_P(RestoreWalkTest, IntoAMissingFolderEverythingArrivesAndASecondRunOnlySkips)
{
    const std::string binary = EveryByte(40000);
    PutOld("pair/a.txt", "alpha");
    PutOld("pair/sub/deep/b.bin", binary);
    PutOld("pair/sub/c.txt", "");
    Server().MakeDir("pair/emptydir");
    RestoreBench& b = *bench;
    // Two levels that do not exist yet.
    b.local = b.disk / "missing/local";
    const std::string target = b.local;

    EXPECT_EQ(b.Restore(), 1);

    EXPECT_EQ(NamesAndBytes(target), (std::map<std::string, std::string>{{"a.txt", "alpha"},
                                                                         {"emptydir", "<folder>"},
                                                                         {"sub", "<folder>"},
                                                                         {"sub/c.txt", ""},
                                                                         {"sub/deep", "<folder>"},
                                                                         {"sub/deep/b.bin", binary}}));
    // The times matter beyond display: a copy left with the time of its download would be newer
    // than the server's row, and the second run below would ask about it.
    for (const char* file : {"a.txt", "sub/c.txt", "sub/deep/b.bin"})
        EXPECT_EQ(FileTime(b.L(file)), RowTime()) << file << " carries the server's time";
    EXPECT_TRUE(b.harness.view.Questions().empty());
    EXPECT_TRUE(b.harness.view.Infos().empty());
    EXPECT_EQ(Sorted(b.Log()), Sorted({"CheckDir " + target, "Copy " + b.L("a.txt"), "CheckDir " + b.L("emptydir"),
                                      "CheckDir " + b.L("sub"), "Copy " + b.L("sub/c.txt"),
                                      "CheckDir " + b.L("sub/deep"), "Copy " + b.L("sub/deep/b.bin")}));
    // The sum is 5 bytes for "alpha", 0 for the empty c.txt and 40000 for b.bin. Folders add
    // nothing, and after a full run the checked bytes equal the total.
    EXPECT_EQ(b.dialog.m_nCheckedBytes, 5 + 40000);
    EXPECT_EQ(b.dialog.m_nTotalBytes.load(), 5 + 40000);

    // The log grows from run to run, so it is emptied to hold the lines of the second run alone.
    // Size and time now match for the three files, so each gives a Skip line and none is copied.
    b.ClearLog();
    EXPECT_EQ(b.Restore(), 1);
    EXPECT_TRUE(b.harness.view.Questions().empty());
    for (const std::string& line : b.Log())
        EXPECT_TRUE(line.starts_with("CheckDir ") || line.starts_with("Skip ")) << line;
    EXPECT_EQ(Sorted(b.Log()), Sorted({"CheckDir " + target, "Skip " + b.L("a.txt"), "CheckDir " + b.L("emptydir"),
                                      "CheckDir " + b.L("sub"), "Skip " + b.L("sub/c.txt"),
                                      "CheckDir " + b.L("sub/deep"), "Skip " + b.L("sub/deep/b.bin")}));
}

// The expected order comes from a listing read through a separate login, not from the names,
// because the server decides the order of its rows. Here the log is compared unsorted, since the
// order itself is under test.
TEST_P(RestoreWalkTest, RowsAreRestoredFromTheLastListedToTheFirst)
{
    for (const char* name : {"a", "b", "c", "d"}) PutOld(std::string("pair/") + name, name);
    std::vector<std::string> listed;
    {
        ServerLogin login(Server());
        ASSERT_TRUE(login->SetCurrentDirectory(Server().ServerPath("pair")));
        CRemoteEntryArray table;
        // ReadRemoteDir is called directly here, outside a Restore, so the run state is set by
        // hand for the call and put back to idle before the real run.
        bench->dialog.m_nRunState = kRunRunning;
        bench->dialog.ReadRemoteDir(*login, Server().ServerPath("pair"), table, false);
        bench->dialog.m_nRunState = kRunIdle;
        // Walking the table from its last index down to 0 builds the Copy lines in the order the
        // restore should write them. Rows a, b, c, d would give d, c, b, a.
        for (int i = table.GetSize() - 1; i >= 0; --i) listed.push_back("Copy " + bench->L(std::string(table.ElementAt(i).m_strName.View())));
    }
    ASSERT_EQ(listed.size(), 4u);

    EXPECT_EQ(bench->Restore(), 1);
    std::vector<std::string> copies;
    for (const std::string& line : bench->Log())
        if (line.starts_with("Copy ")) copies.push_back(line);
    EXPECT_EQ(copies, listed);
}

// Question 1: a local entry the server lacks goes only when the user agrees.
TEST_P(RestoreWalkTest, AnEntryTheServerLacksGoesOnlyOnYes)
{
    PutOld("pair/other.txt", "o");
    RestoreBench& b = *bench;
    WriteFile(b.L("yes.txt"), "y");
    WriteFile(b.L("no.txt"), "n");
    WriteFile(b.L("yesdir/inner/file.txt"), "i");
    WriteFile(b.L("nodir/file.txt"), "i");
    // The questions come in the order the local folder lists its entries, which the test can't
    // know beforehand. Answers are therefore given by name and put into that order; a plain list
    // could hand a Yes to the wrong entry.
    b.AnswerInListingOrder(b.local, {{"yes.txt", true}, {"no.txt", false}, {"yesdir", true}, {"nodir", false}});

    EXPECT_EQ(b.Restore(), 1);

    const std::string question = "サーバーに存在しないファイルを削除しますか？\n\n";
    EXPECT_EQ(Sorted(b.harness.view.Questions()),
              Sorted({question + b.L("yes.txt"), question + b.L("no.txt"), question + b.L("yesdir"),
                      question + b.L("nodir")}));
    EXPECT_EQ(NamesAndBytes(b.local), (std::map<std::string, std::string>{{"no.txt", "n"},
                                                                          {"nodir", "<folder>"},
                                                                          {"nodir/file.txt", "i"},
                                                                          {"other.txt", "o"}}));
    // The whole of yesdir goes under a single question and a single Remove line, with none for the
    // entries inside it. Entries kept on No leave no line in the log.
    EXPECT_EQ(Sorted(b.Log()), Sorted({"CheckDir " + b.local, "Remove " + b.L("yes.txt"), "Remove " + b.L("yesdir"),
                                      "Copy " + b.L("other.txt")}));
    EXPECT_TRUE(b.harness.view.Infos().empty());
}

// Question 2: a local folder where the server has a file.
TEST_P(RestoreWalkTest, AFolderInPlaceOfAServerFile)
{
    PutOld("pair/yes", "server yes");
    PutOld("pair/no", "server no!");
    RestoreBench& b = *bench;
    WriteFile(b.L("yes/inner.txt"), "local");
    WriteFile(b.L("no/inner.txt"), "local");
    // On Yes the folder has to go before the download, as a file can't be created under a name
    // that a folder holds. On No the folder stays with its contents.
    b.AnswerInListingOrder(b.local, {{"yes", true}, {"no", false}});

    EXPECT_EQ(b.Restore(), 1);

    const std::string question = "サーバーに同名のファイルが存在します\nローカルのフォルダを削除しますか？\n\n";
    EXPECT_EQ(Sorted(b.harness.view.Questions()), Sorted({question + b.L("yes"), question + b.L("no")}));
    EXPECT_EQ(NamesAndBytes(b.local), (std::map<std::string, std::string>{{"yes", "server yes"},
                                                                          {"no", "<folder>"},
                                                                          {"no/inner.txt", "local"}}));
    // No takes the row out: the file is neither restored nor skipped, nor counted as checked.
    EXPECT_EQ(Sorted(b.Log()), Sorted({"CheckDir " + b.local, "RemoveDir " + b.L("yes"), "Copy " + b.L("yes")}));
    // Both server files have 10 bytes, so the listing counts 20 in total. The row refused with No
    // adds nothing to the checked bytes, which stop at 10.
    EXPECT_EQ(b.dialog.m_nCheckedBytes, 10);
    EXPECT_EQ(b.dialog.m_nTotalBytes.load(), 20);
}

// Question 3: a local file that differs from the server's or is newer.
TEST_P(RestoreWalkTest, AFileThatDiffersOrIsNewerIsReplacedOnlyOnYes)
{
    for (const char* name : {"newer-yes", "newer-no", "older-yes", "older-no", "same", "olderSameSize"})
        PutOld(std::string("pair/") + name, "12345");
    RestoreBench& b = *bench;
    // One second is the smallest step that makes a file newer. With exact times 12:34:56 becomes
    // 12:34:57; with times known to the day alone, the row stands at 23:59:59 and the local file
    // falls on 00:00:00 of the next day.
    const std::int64_t oneSecondNewer = RowTime() + 1;
    const std::int64_t dayBefore = RowTime() - 86400;
    // These have the same 5 bytes in size as the server's files, so the later time alone raises
    // the question.
    for (const char* name : {"newer-yes", "newer-no"}) {
        WriteFile(b.L(name), "abcde");
        SetFileTime(b.L(name), oneSecondNewer);
    }
    // These have 3 bytes against 5, so the size alone raises the question although the files are a
    // day older.
    for (const char* name : {"older-yes", "older-no"}) {
        WriteFile(b.L(name), "abc");
        SetFileTime(b.L(name), dayBefore);
    }
    // Neither of these two files raises a question. "local" and "older" are 5 bytes long like
    // "12345", and the differing text goes unnoticed because contents are not compared.
    WriteFile(b.L("same"), "local");
    SetFileTime(b.L("same"), RowTime());
    WriteFile(b.L("olderSameSize"), "older");
    SetFileTime(b.L("olderSameSize"), dayBefore);
    b.AnswerInListingOrder(b.local, {{"newer-yes", true}, {"newer-no", false}, {"older-yes", true}, {"older-no", false}});

    EXPECT_EQ(b.Restore(), 1);

    const bool exact = Server().ListsExactTimes();
    // The opening words are the same whether the local file is newer or just differs in size. The
    // dates and sizes that follow tell the two cases apart.
    const std::string head = std::string("サーバーより新しいファイルがあります\nローカルのファイルを削除して復元しますか？\n\n"
                                         "サーバー側 更新日時 ") +
                             (exact ? "20/05/06 12:34:56" : "20/05/06 23:59:59") + " サイズ 5\n";
    const std::string newer =
        head + "ローカル側 更新日時 " + (exact ? "20/05/06 12:34:57" : "20/05/07 00:00:00") + " サイズ 5\n\n";
    const std::string older =
        head + "ローカル側 更新日時 " + (exact ? "20/05/05 12:34:56" : "20/05/05 23:59:59") + " サイズ 3\n\n";
    EXPECT_EQ(Sorted(b.harness.view.Questions()), Sorted({newer + b.L("newer-yes"), newer + b.L("newer-no"),
                                                          older + b.L("older-yes"), older + b.L("older-no")}));
    EXPECT_EQ(NamesAndBytes(b.local), (std::map<std::string, std::string>{{"newer-yes", "12345"},
                                                                          {"newer-no", "abcde"},
                                                                          {"older-yes", "12345"},
                                                                          {"older-no", "abc"},
                                                                          {"same", "local"},
                                                                          {"olderSameSize", "older"}}));
    EXPECT_EQ(FileTime(b.L("newer-yes")), RowTime());
    EXPECT_EQ(FileTime(b.L("older-yes")), RowTime());
    EXPECT_EQ(FileTime(b.L("newer-no")), oneSecondNewer);
    EXPECT_EQ(FileTime(b.L("older-no")), dayBefore);
    EXPECT_EQ(Sorted(b.Log()),
              Sorted({"CheckDir " + b.local, "Remove " + b.L("newer-yes"), "Copy " + b.L("newer-yes"),
                      "Remove " + b.L("older-yes"), "Copy " + b.L("older-yes"), "Skip " + b.L("newer-no"),
                      "Skip " + b.L("older-no"), "Skip " + b.L("same"), "Skip " + b.L("olderSameSize")}));
    // Each of the six rows counts with the server's 5 bytes, 30 in all, whether it was copied or
    // skipped. The kept older-no counts 5 as well, although it has 3 bytes on disk.
    EXPECT_EQ(b.dialog.m_nCheckedBytes, 6 * 5);
}

// The three odd names are missing on the server, so the local pass would ask to delete them if it
// treated them as ordinary entries. The single question about plain.txt shows that they were
// passed over.
TEST_P(RestoreWalkTest, EntriesWithoutAServerFormAreLeftAlone)
{
    PutOld("pair/plain.txt", "server");
    RestoreBench& b = *bench;
    WriteFile(b.L(".hidden"), "h");
    WriteFile(b.L("CON"), "device name");
    WriteFile(b.L("絵文字😀.txt"), "no code page 932 form");
    WriteFile(b.L("plain.txt"), "different");
    b.harness.view.AnswerQuestions({false});

    EXPECT_EQ(b.Restore(), 1);

    ASSERT_EQ(b.harness.view.Questions().size(), 1u);
    EXPECT_TRUE(b.harness.view.Questions()[0].ends_with("\n\n" + b.L("plain.txt")));
    EXPECT_EQ(NamesAndBytes(b.local), (std::map<std::string, std::string>{{".hidden", "h"},
                                                                          {"CON", "device name"},
                                                                          {"絵文字😀.txt", "no code page 932 form"},
                                                                          {"plain.txt", "different"}}));
}

// In "UTF8" mode a local name the server is not to hold is left alone; any other name is
// compared, whether code page 932 has a form for it or not.
TEST_P(RestoreWalkTest, InUtf8ModeOnlyNamesTheServerCannotHoldAreLeftAlone)
{
    // The server holds a file with an emoji in its name, which in this mode is matched with the
    // local file of that name. Its question is therefore about replacing, while café.txt gets the
    // one about deleting.
    PutOld("pair/smile😀.txt", "server");
    RestoreBench& b = *bench;
    b.dialog.m_nKanji = 2;
    WriteFile(b.L("back\\slash.txt"), "b");
    WriteFile(b.L("latin1 caf\xE9.txt"), "l");
    WriteFile(b.L("café.txt"), "not on the server");
    WriteFile(b.L("smile😀.txt"), "different");
    // Both answers are No, so it doesn't matter which of the two names the folder lists first.
    b.harness.view.AnswerQuestions({false, false});

    EXPECT_EQ(b.Restore(), 1);

    // The two questions, in the order the folder lists the two names.
    std::vector<std::string> questions = b.harness.view.Questions();
    ASSERT_EQ(questions.size(), 2u);
    if (!questions[0].ends_with(b.L("café.txt"))) std::swap(questions[0], questions[1]);
    EXPECT_EQ(questions[0], "サーバーに存在しないファイルを削除しますか？\n\n" + b.L("café.txt"));
    EXPECT_TRUE(questions[1].starts_with("サーバーより新しいファイルがあります")) << questions[1];
    EXPECT_TRUE(questions[1].ends_with("\n\n" + b.L("smile😀.txt"))) << questions[1];
    EXPECT_EQ(NamesAndBytes(b.local), (std::map<std::string, std::string>{{"back\\slash.txt", "b"},
                                                                          {"latin1 caf\xE9.txt", "l"},
                                                                          {"café.txt", "not on the server"},
                                                                          {"smile😀.txt", "different"}}));
}

// In code page 932 the second byte of both "ソ" and "表" is 0x5C, the backslash. Code that looked
// for separators byte by byte would split this name.
TEST_P(RestoreWalkTest, JapaneseNamesArriveInTheLocalForm)
{
    for (int kanji : {0, 1}) {
        SCOPED_TRACE(kanji == 0 ? "CODE" : "SJIS");
        const std::string folder = "pair" + std::to_string(kanji);
        const std::string sub = *Utf8ToCp932("日本語フォルダ");
        const std::string file = *Utf8ToCp932("ソース表.txt");
        RestoreBench& b = *bench;
        b.dialog.m_nKanji = kanji;
        // With mode 0 the server holds the names as EncodeName writes them, with mode 1 as raw
        // code page 932 bytes. Both must end up as the same UTF-8 names on disk.
        const std::string serverSub = kanji == 0 ? b.dialog.EncodeName(sub.c_str()) : sub;
        const std::string serverFile = kanji == 0 ? b.dialog.EncodeName(file.c_str()) : file;
        PutOld(folder + "/" + serverSub + "/" + serverFile, "内容");

        EXPECT_EQ(b.Restore(folder), 1);
        EXPECT_EQ(ReadFile(b.L("日本語フォルダ/ソース表.txt")), "内容");
        EXPECT_TRUE(b.harness.view.Infos().empty());
        // Without this the second turn would find the first turn's file with equal size and time
        // and skip it, and the checks would pass with nothing downloaded.
        b.dialog.DeleteLocalTree(b.local);
    }
}

// "∵" has two codes; the local name turns back into 0x81E6 only. The server's 0x879A is
// still the same file, compared and kept on No, never fetched over the kept one.
TEST_P(RestoreWalkTest, AServerNameUnderAnotherCodeIsTheSameEntry)
{
    ASSERT_EQ(Utf8ToCp932("∵"), std::string("\x81\xE6"));
    ASSERT_EQ(Cp932ToUtf8("\x87\x9A"), std::string("∵"));
    bench->dialog.m_nKanji = 1;
    PutOld("pair/\x87\x9A.txt", "server");
    // The contents differ in length, 10 bytes against 6, so a matched pair must raise the question
    // about replacing. Unmatched names would instead bring the question about deleting.
    WriteFile(bench->L("∵.txt"), "local copy");
    bench->harness.view.AnswerQuestions({false});

    EXPECT_EQ(bench->Restore(), 1);

    ASSERT_EQ(bench->harness.view.Questions().size(), 1u);
    EXPECT_TRUE(bench->harness.view.Questions()[0].starts_with("サーバーより新しいファイルがあります"));
    EXPECT_EQ(ReadFile(bench->L("∵.txt")), "local copy");
    EXPECT_EQ(bench->Log().back(), "Skip " + bench->L("∵.txt"));
}

// "〜" (U+301C) and "～" (U+FF5E) share one code, 0x8160. A local file in either form is the
// server file's counterpart, found by the code its name is sent as: a restore over it asks
// nothing and makes no second file. With no counterpart the file is restored as "〜.txt",
// the form a Linux input method types.
TEST_P(RestoreWalkTest, EitherNameOfACodePage932PairIsTheServerFilesCounterpart)
{
    ASSERT_EQ(Utf8ToCp932("〜"), std::string("\x81\x60"));
    ASSERT_EQ(Utf8ToCp932("～"), std::string("\x81\x60"));
    RestoreBench& b = *bench;
    b.dialog.m_nKanji = 1;
    PutOld("pair/\x81\x60.txt", "server");
    for (const std::string form : {"〜", "～"}) {
        SCOPED_TRACE(form);
        b.dialog.DeleteLocalTree(b.local);
        WriteFile(b.L(form + ".txt"), "server");
        // Equal size and time make the pair count as up to date. With the time of writing, the
        // local file would be newer and a question would come.
        SetFileTime(b.L(form + ".txt"), RowTime());

        EXPECT_EQ(b.Restore(), 1);

        // The macro evaluates the streamed message on failure alone, so front() isn't called on an
        // empty list when the check holds.
        EXPECT_TRUE(b.harness.view.Questions().empty()) << b.harness.view.Questions().front();
        EXPECT_EQ(NamesAndBytes(b.local), (std::map<std::string, std::string>{{form + ".txt", "server"}}));
        EXPECT_EQ(b.Log().back(), "Skip " + b.L(form + ".txt"));
    }
    b.dialog.DeleteLocalTree(b.local);
    EXPECT_EQ(b.Restore(), 1);
    EXPECT_EQ(NamesAndBytes(b.local), (std::map<std::string, std::string>{{"〜.txt", "server"}}));
}

// In mode 0 the %85%40 in the stored name is decoded to the bytes 0x85 0x40, for which no UTF-8
// name exists. The walk reports the server path, returns 0 and leaves the local folder without
// entries.
TEST_P(RestoreWalkTest, AServerNameWithoutALocalFormStopsTheRun)
{
    // 0x85 0x40 is a double-byte code that code page 932 leaves unassigned.
    ASSERT_FALSE(Cp932ToUtf8("\x85\x40").has_value());
    PutOld("pair/%85%40.txt", "x");
    bench->dialog.m_nKanji = 0;

    EXPECT_EQ(bench->Restore(), 0);
    // The folder path is first turned into code page 932 so that the raw bytes can be joined to
    // it. The whole is then converted for display in the way the message is.
    const std::string serverPath = *Utf8ToCp932(Server().ServerPath("pair")) + "/\x85\x40.txt";
    EXPECT_EQ(bench->harness.view.Infos(), std::vector<std::string>{"Name Error " + Cp932ToUtf8ForDisplay(serverPath)});
    EXPECT_TRUE(ListingOrder(bench->local).empty());
}

TEST_P(RestoreWalkTest, InUtf8ModeAListedNameThatIsNotUtf8StopsTheRun)
{
    PutOld("pair/plain.txt", "fine");
    PutOld("pair/latin1 caf\xE9.txt", "x");
    bench->dialog.m_nKanji = 2;

    EXPECT_EQ(bench->Restore(), 0);
    // The message shows the byte 0xE9 as U+FFFD, because it can't stand in UTF-8 text.
    EXPECT_EQ(bench->harness.view.Infos(),
              std::vector<std::string>{"Name Error " + Server().ServerPath("pair") + "/latin1 caf\uFFFD.txt"});
    EXPECT_FALSE(PathExists(bench->L("latin1 caf\xE9.txt")));
}

// The CheckDir line is written before the server folder is entered, but the local folder isn't
// created until that has worked. A mistyped server folder therefore leaves no empty local folder
// behind.
TEST_P(RestoreWalkTest, EnteringTheServerFolderFails)
{
    EXPECT_EQ(bench->Restore("missing"), 0);
    EXPECT_EQ(bench->harness.view.Infos(), std::vector<std::string>{"CWD Error " + Server().ServerPath("missing")});
    EXPECT_EQ(bench->Log(), std::vector<std::string>{"CheckDir " + bench->local});
    EXPECT_FALSE(PathExists(bench->local));
}

TEST_P(RestoreWalkTest, AStopDuringADownloadLeavesNoFileAndEveryLevelSucceeds)
{
    PutOld("pair/a.txt", "a");
    PutOld("pair/z.txt", "z");
    // One mebibyte gives the transfer enough length for the Cancel press to arrive while it is
    // still running.
    PutOld("pair/sub/big.bin", EveryByte(1 << 20));
    RestoreBench& b = *bench;
    const std::string big = b.L("sub/big.bin");
    // Cancel is pressed once the newest log line is the Copy of the big file, so the stop falls
    // within that download. The condition refers to local variables, which must live until Restore
    // has returned.
    b.harness.view.PressWhen([&] { return !b.Log().empty() && b.Log().back() == "Copy " + big; }, ids::kCancel);

    // A stop isn't an error: the inner folder and the outer one both end with success and no
    // message is shown.
    EXPECT_EQ(b.Restore(), 1);

    EXPECT_TRUE(ListingOrder(b.L("sub")).empty()) << "neither the file nor a temporary copy is left";
    EXPECT_EQ(b.Log().back(), "Abort Remove " + big) << "no row is handled after the stop";
    EXPECT_TRUE(b.harness.view.Infos().empty());
}

// A stop during the listing or the local pass ends the walk there: no further question, no
// download and no folder made afterwards, and the walk still succeeds.
TEST_P(RestoreWalkTest, AStopBeforeTheRestorePassChangesNothingMore)
{
    for (const bool duringListing : {true, false}) {
        SCOPED_TRACE(duringListing ? "during the listing" : "during the local pass");
        const std::string folder = duringListing ? "listing" : "local-pass";
        PutOld(folder + "/a.txt", "a");
        PutOld(folder + "/b.txt", "b");
        Server().MakeDir(folder + "/sub");
        RestoreBench& b = *bench;
        // Both turns use the same bench, so log and records are cleared first. The condition that
        // waits for exactly one question below would otherwise count those of an earlier turn.
        b.ClearLog();
        b.harness.view.ClearRecords();
        b.local = b.disk / folder;
        // Two local files are missing on the server, so a second question would be due if the walk
        // went on after the first one.
        WriteFile(b.L("only-here-1"), "1");
        WriteFile(b.L("only-here-2"), "2");
        const DiskTree before = Snapshot(b.local);
        if (duringListing) {
            // The condition holds from the start, so Cancel comes at the first chance, before the
            // local pass has asked anything.
            b.harness.view.PressWhen([&] { return true; }, ids::kCancel);
        } else {
            b.harness.view.AnswerQuestions({false});
            b.harness.view.PressWhen([&] { return b.harness.view.Questions().size() == 1; }, ids::kCancel);
        }

        EXPECT_EQ(b.Restore(folder), 1);

        EXPECT_EQ(b.harness.view.Questions().size(), duringListing ? 0u : 1u);
        EXPECT_EQ(b.Log(), std::vector<std::string>{"CheckDir " + b.local});
        // The server's a.txt, b.txt and sub are all missing locally, so a restore pass that still
        // ran would show up here as new entries.
        EXPECT_EQ(Snapshot(b.local), before);
        EXPECT_TRUE(b.harness.view.Infos().empty());
    }
}

// Runs each test above once per kind of server, with the kind's name as part of the test's name.
INSTANTIATE_TEST_SUITE_P(Servers, RestoreWalkTest, AllFtpServerKinds(), FtpServerKindName);

}  // namespace
