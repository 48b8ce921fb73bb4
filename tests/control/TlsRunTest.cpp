// Backup and Restore commands over TLS against real servers that insist on it: the question
// about a certificate the system does not vouch for, its pin in the profile, a changed
// certificate, a run with nobody to ask.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/DialogHarness.h"
#include "support/FtpServer.h"
#include "support/TempDir.h"
#include "support/TestCertificate.h"

namespace {

namespace fs = std::filesystem;
using Tls = FtpServerFixture::Tls;

// Files and folders under root, relative, with each file's content.
std::vector<std::pair<std::string, std::string>> TreeOf(const std::string& root)
{
    // Folders go in as entries of their own with "<dir>" for content, so an empty one still
    // counts: local/empty gives {"empty", "<dir>"}, and a restore that dropped it would compare
    // unequal.
    std::vector<std::pair<std::string, std::string>> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        tree.emplace_back(relative, entry.is_directory() ? "<dir>" : ReadFile(entry.path().string()));
    }
    // Directory iteration has no fixed order; unsorted, two equal trees could compare as
    // different.
    std::sort(tree.begin(), tree.end());
    return tree;
}

// GoogleTest builds this fixture anew for each test and each server kind, so every test starts
// with its own certificate, server object and local tree. The server kind comes in through
// GetParam().
class TlsRunTest : public FtpTlsServerTest {
protected:
    void SetUp() override
    {
        // A skip raised in the base SetUp only returns from that function. Without the IsSkipped()
        // check this one would go on and construct a server after the skip.
        FtpTlsServerTest::SetUp();
        if (IsSkipped())
            return;
        server = std::make_unique<FtpServerFixture>(GetParam(), Tls::Explicit, certificate);
        // The tree covers a name with non-ASCII letters and a space, a file of 70000 bytes, which
        // is more than 64 KiB (65536), and a folder with nothing in it.
        WriteFile(disk / "local/写真 1.txt", "一枚目");
        WriteFile(disk / "local/sub/b.bin", std::string(70000, 'b'));
        MakeDirs(disk / "local/empty");
    }

    // Fills in the dialog but starts nothing; the tests send the command themselves. The server
    // field is passed whole so that a test can put a scheme before the address.
    void Enter(DialogHarness& harness, const std::string& serverField, int kanji = 0)
    {
        harness.EnterServer(serverField, server->User(), server->Password(), true, kanji);
        harness.EnterPair(0, disk / "local", server->ServerPath("backup"));
    }
    // Reads the file again at each call, so it shows what the runs so far have saved.
    std::string Profile(DialogHarness& harness) { return ReadFile(harness.dialog.ProfilePath()); }

    // Declared before the server that is built from it, so it is destroyed after that server.
    TestCertificate certificate;
    std::unique_ptr<FtpServerFixture> server;
    TempDir disk;
};

struct ModeCase {
    const char* id;
    int kanji;
    const char* scheme;  // before the address in the server field
};

// Each mode gets a fresh harness, and so has to be asked again, while the server and the local
// tree are shared by both passes.
TEST_P(TlsRunTest, FirstRunAsksAndPinsThenBackupAndRestoreGoOverTlsWithoutAQuestion)
{
    for (const ModeCase& mode : {ModeCase{"code_no_scheme", 0, ""}, ModeCase{"sjis_explicit", 1, "ftpes://"}}) {
        SCOPED_TRACE(mode.id);
        TempDir restored;
        DialogHarness harness;
        Enter(harness, std::string(mode.scheme) + server->Address(), mode.kanji);
        // The answer has to be queued before the command, since the question comes up while
        // OnCommand runs.
        harness.view.AnswerQuestions({true});

        harness.dialog.OnCommand(ids::kOk);

        // The streamed front() is evaluated only when the check fails, that is when there is a box
        // to show, so it is never called on an empty list.
        EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
        ASSERT_EQ(harness.view.Questions().size(), 1u);
        const std::string& question = harness.view.Questions().front();
        EXPECT_TRUE(question.starts_with("サーバーの証明書を確認できません。")) << question;
        EXPECT_NE(question.find(certificate.Fingerprint()), std::string::npos) << question;
        EXPECT_NE(question.find("発行先: "), std::string::npos);
        EXPECT_NE(question.find("発行者: "), std::string::npos);
        EXPECT_NE(question.find("有効期間: "), std::string::npos);
        EXPECT_NE(Profile(harness).find("Certificate=" + certificate.Fingerprint()), std::string::npos)
            << Profile(harness);

        // Same harness, so the pin from the backup is in force; only the local side of pair 0
        // changes, to an empty folder, so whatever is compared below came from the server.
        harness.EnterPair(0, restored.Path(), server->ServerPath("backup"));
        harness.dialog.OnCommand(ids::kRestore);

        EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();
        // The list keeps the backup's question, so a count still at 1 means the restore added
        // none.
        EXPECT_EQ(harness.view.Questions().size(), 1u) << "pinned: asked no more";
        EXPECT_EQ(TreeOf(restored.Path()), TreeOf(disk / "local"));
        EXPECT_EQ(harness.view.LogLines().back(), "End of Restor");
    }
}

// One test in three stages, each resting on the one before: the pin is read back from a saved
// profile, then the server changes its certificate, then the server field changes.
TEST_P(TlsRunTest, ThePinOutlivesTheProgramAChangedCertificateIsRefusedAndANewServerFieldAsksAgain)
{
    // Kept outside the block because the first harness is gone when the block ends; the text is
    // all that passes to the next one.
    std::string profile;
    {
        DialogHarness first;
        Enter(first, server->Address());
        first.view.AnswerQuestions({true});
        first.dialog.OnCommand(ids::kOk);
        ASSERT_TRUE(first.view.Infos().empty()) << first.view.Infos().front();
        profile = Profile(first);
    }
    DialogHarness harness;  // the next start, on the profile the first one left
    // The profile has to be in place before LoadSettings reads it.
    WriteFile(harness.dialog.ProfilePath(), profile);
    harness.dialog.LoadSettings();
    harness.view.SetText(ids::kPassword, server->Password());  // its key stayed with the first profile
    WriteFile(disk / "local/new.txt", "second run");
    harness.dialog.OnCommand(ids::kOk);
    EXPECT_TRUE(harness.view.Questions().empty());
    EXPECT_TRUE(harness.view.Infos().empty()) << harness.view.Infos().front();

    const TestCertificate other;
    server->ReplaceCertificate(other);
    // A new local file gives the refused run something to send, so its absence from the server
    // shows that the run stopped before uploading.
    WriteFile(disk / "local/third.txt", "never sent");
    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Questions().empty()) << "a changed certificate is never asked about";
    ASSERT_EQ(harness.view.Infos().size(), 1u);
    const std::string& box = harness.view.Infos().front();
    EXPECT_TRUE(box.starts_with("サーバーの証明書が、信頼した証明書と違います。")) << box;
    // The box has to name both fingerprints, the pinned one and the one the server now shows.
    EXPECT_NE(box.find(certificate.Fingerprint()), std::string::npos) << box;
    EXPECT_NE(box.find(other.Fingerprint()), std::string::npos) << box;
    EXPECT_FALSE(server->Exists("backup/third.txt"));

    // Another server field drops the pin: the new certificate is asked about.
    harness.view.SetText(ids::kServer, "ftpes://" + server->Address());
    harness.view.AnswerQuestions({true});
    harness.dialog.OnCommand(ids::kOk);
    // No question had been asked in this harness before, so this one belongs to the last run. The
    // single box is still the refusal from the run before.
    EXPECT_EQ(harness.view.Questions().size(), 1u);
    EXPECT_EQ(harness.view.Infos().size(), 1u);
    // The text is the file's content from the refused run: the file held back then goes up now.
    EXPECT_EQ(server->ReadFile("backup/third.txt"), "never sent");
    // The new fingerprint is now the one saved in the profile.
    EXPECT_NE(Profile(harness).find("Certificate=" + other.Fingerprint()), std::string::npos);
}

TEST_P(TlsRunTest, NoToTheQuestionStopsTheRunWithoutABoxOrAPin)
{
    DialogHarness harness;
    Enter(harness, server->Address());
    harness.view.AnswerQuestions({false});

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_EQ(harness.view.Questions().size(), 1u);
    EXPECT_TRUE(harness.view.Infos().empty());
    // The whole log is compared, so a declined run may write nothing but its closing line.
    EXPECT_EQ(harness.view.LogLines(), std::vector<std::string>{"End of Backup"});
    // Searched without a fingerprint, so even an empty entry would fail.
    EXPECT_EQ(Profile(harness).find("Certificate="), std::string::npos);
    EXPECT_FALSE(server->Exists("backup"));
}

// The box opens with the same sentence as the question in the first test, but nothing is asked and
// the run ends without creating the backup folder.
TEST_P(TlsRunTest, AViewWithNobodyToAskRefusesTheCertificateWithABoxSayingWhy)
{
    DialogHarness harness;
    harness.view.SetCanAsk(false);
    Enter(harness, server->Address());

    harness.dialog.OnCommand(ids::kOk);

    EXPECT_TRUE(harness.view.Questions().empty());
    ASSERT_EQ(harness.view.Infos().size(), 1u);
    const std::string& box = harness.view.Infos().front();
    EXPECT_TRUE(box.starts_with("サーバーの証明書を確認できません。")) << box;
    EXPECT_NE(box.find(certificate.Fingerprint()), std::string::npos) << box;
    EXPECT_FALSE(server->Exists("backup"));
}

// Runs every test above once for each kind TlsFtpServerKinds() gives, with FtpServerKindName
// supplying the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Servers, TlsRunTest, TlsFtpServerKinds(), FtpServerKindName);

}  // namespace
