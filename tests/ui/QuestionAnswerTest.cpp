// Every question of a run, asked by the real window during a real run: Enter (the key that
// also starts a backup) and Esc answer No, and only Y or a click on はい agrees. Each kind of
// question is asked by the run that asks it, against a real server, and what the run then
// did to the server, the local disk or the profile shows the answer it got.
#include <functional>
#include <memory>
#include <string>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "MainWindowFixture.h"
#include "QtTestSupport.h"
#include "platform/ProfileFile.h"
#include "support/FtpServer.h"
#include "support/TestCertificate.h"

namespace {
constexpr int kRunBoundMs = 60000;
constexpr char kServerFolder[] = "/backup";

enum class Answer { Enter, Esc, Y, ClickYes };

struct AnswerCase {
    const char* id;
    Answer answer;
    bool agrees;
};

const AnswerCase kAnswers[] = {
    {"Enter", Answer::Enter, false},
    {"Esc", Answer::Esc, false},
    {"Y", Answer::Y, true},
    {"ClickYes", Answer::ClickYes, true},
};

void PrintTo(const AnswerCase& answerCase, std::ostream* out) { *out << answerCase.id; }

// Answers the first question that opens as the case says, by keys sent where the keyboard's
// go (the box's focused button) or by a click, and every information box after it with OK.
class QuestionAnswerer {
public:
    explicit QuestionAnswerer(Answer answer) : m_answer(answer)
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { AnswerOpenBox(); });
        m_timer.start();
    }

    int questions = 0;

private:
    void AnswerOpenBox()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box == m_pAnswered) return;
        m_pAnswered = box;
        if (box->button(QMessageBox::Yes) == nullptr) {
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            return;
        }
        ++questions;
        QWidget* focus = box->focusWidget() != nullptr ? box->focusWidget() : box;
        switch (m_answer) {
        case Answer::Enter: QTest::keyClick(focus, Qt::Key_Return); break;
        case Answer::Esc: QTest::keyClick(focus, Qt::Key_Escape); break;
        case Answer::Y: QTest::keyClick(focus, Qt::Key_Y); break;
        case Answer::ClickYes: QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton); break;
        }
    }

    Answer m_answer;
    QPointer<QMessageBox> m_pAnswered;
    QTimer m_timer;
};

// The real window on a profile of its own, pair 1 between local/ and the server's /backup.
class QuestionAnswerTest : public ::testing::TestWithParam<AnswerCase> {
protected:
    void Open(const FtpServerFixture& server, const std::string& serverField)
    {
        ProfileFile profile(profileFolder / "Marovinde.INI");
        profile.WriteString("Server", "Name", serverField);
        profile.WriteString("Server", "User", server.User());
        profile.WriteString("Server", "Pass", server.Password());
        profile.WriteInt("Server", "Passive", 1);
        profile.WriteInt("Folder0", "Check", 1);
        profile.WriteString("Folder0", "Local", local.Path());
        profile.WriteString("Folder0", "Remote", server.ServerPath("backup"));
        profile.Save();
        window = std::make_unique<Window>(profileFolder / "Marovinde.INI");
    }

    // Runs a command from the event loop, as the window's button does, answering its
    // question as the case says; returns how many questions were asked.
    int Run(const std::function<void(CBackupDlg&)>& command)
    {
        QuestionAnswerer answerer(GetParam().answer);
        bool returned = false;
        QTimer::singleShot(0, &window->view, [&] {
            command(window->dialog);
            returned = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return returned; }, kRunBoundMs));
        return answerer.questions;
    }

    bool Agrees() const { return GetParam().agrees; }

    struct Window {
        explicit Window(const std::string& profilePath) : dialog(view, AppEnvironment{"Marovinde", profilePath, nullptr})
        {
            view.Attach(dialog);
            view.InitDialog();
            view.show();
        }
        QtDialogView view;
        CBackupDlg dialog;
    };

    TempDir profileFolder;
    TempDir local;
    std::unique_ptr<Window> window;
};

std::string CaseName(const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.id; }
}  // namespace

// The question a drive that is not mounted brings: the whole server copy would go.
TEST_P(QuestionAnswerTest, EmptyLocalFolderQuestion)
{
    FtpServerFixture server;
    server.PutFile("backup/kept.txt", "server copy");
    Open(server, server.Address());

    EXPECT_EQ(Run([](CBackupDlg& dialog) { dialog.OnOK(); }), 1);
    EXPECT_EQ(server.Exists("backup/kept.txt"), !Agrees());
}

TEST_P(QuestionAnswerTest, CertificateQuestion)
{
    const std::string why = FtpServerFixture::Unavailable(FtpServerFixture::Kind::Pyftpdlib, FtpServerFixture::Tls::Explicit);
    if (!why.empty()) GTEST_SKIP() << why;
    TestCertificate certificate;
    FtpServerFixture server(FtpServerFixture::Kind::Pyftpdlib, FtpServerFixture::Tls::Explicit, certificate);
    WriteFile(local / "a.txt", "local");
    Open(server, server.Address());

    EXPECT_EQ(Run([](CBackupDlg& dialog) { dialog.OnOK(); }), 1);
    EXPECT_EQ(server.Exists("backup/a.txt"), Agrees());
    const std::string pin = ProfileFile(profileFolder / "Marovinde.INI").GetString("Server", "Certificate", "");
    EXPECT_EQ(pin, Agrees() ? certificate.Fingerprint() : "");
}

TEST_P(QuestionAnswerTest, RestoreQuestionAboutAFileTheServerLacks)
{
    FtpServerFixture server;
    // Not empty, or the restore would first ask whether to go on at all.
    server.PutFile("backup/on-the-server.txt", "server");
    WriteFile(local / "only-here.txt", "local only");
    Open(server, server.Address());

    EXPECT_EQ(Run([](CBackupDlg& dialog) { dialog.OnRestore(); }), 1);
    EXPECT_EQ(PathExists(local / "only-here.txt"), !Agrees());
}

TEST_P(QuestionAnswerTest, RestoreQuestionAboutAFolderWhereTheServerHasAFile)
{
    FtpServerFixture server;
    server.PutFile("backup/name", "server file");
    WriteFile(local / "name/inside.txt", "local folder");
    Open(server, server.Address());

    EXPECT_EQ(Run([](CBackupDlg& dialog) { dialog.OnRestore(); }), 1);
    if (Agrees()) {
        EXPECT_EQ(ReadFile(local / "name"), "server file");
    } else {
        EXPECT_EQ(ReadFile(local / "name/inside.txt"), "local folder");
    }
}

TEST_P(QuestionAnswerTest, RestoreQuestionAboutANewerLocalFile)
{
    FtpServerFixture server;
    server.PutFile("backup/a.txt", "server copy");
    server.SetModified("backup/a.txt", 1600000000);
    WriteFile(local / "a.txt", "edited locally");
    SetFileTime(local / "a.txt", 1700000000);
    Open(server, server.Address());

    EXPECT_EQ(Run([](CBackupDlg& dialog) { dialog.OnRestore(); }), 1);
    EXPECT_EQ(ReadFile(local / "a.txt"), Agrees() ? "server copy" : "edited locally");
}

INSTANTIATE_TEST_SUITE_P(Answers, QuestionAnswerTest, ::testing::ValuesIn(kAnswers), CaseName);
