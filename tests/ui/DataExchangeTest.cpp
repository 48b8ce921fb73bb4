// The data exchange between the dialog's settings and the real widgets.
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "MainWindowFixture.h"

namespace {
// Checks the exchange between the dialog's members and live widgets in both directions.
// UpdateData(false) writes the members into the controls, and UpdateData(true) reads the controls
// back into the members. A test changes one side, runs the exchange, then looks at the other.
// googletest builds the fixture anew for each test, so no setting carries over from one test to
// the next.
class DataExchangeTest : public ::testing::Test {
protected:
    OpenWindow<> window;
};
}  // namespace

TEST_F(DataExchangeTest, ThePasswordShowsMasksWhileTheExchangeReadsTheTypedText)
{
    auto& password = window.Control<QLineEdit>(ids::kPassword);
    password.setFocus();
    QTest::keyClicks(&password, "s3cret!");
    const QString shown = password.displayText();
    ASSERT_EQ(shown.size(), 7);
    EXPECT_NE(shown, "s3cret!");
    // Seven copies of the first character: this proves the masking without fixing which mask
    // character the style draws.
    EXPECT_EQ(shown, QString(7, shown.at(0)));

    window.dialog.UpdateData(true);
    EXPECT_EQ(window.dialog.m_strPassword, "s3cret!");
}

TEST_F(DataExchangeTest, ACodingValueNamingNoItemShowsNoSelectionAndReadsBackMinusOne)
{
    struct Case {
        int kanji;
        int shownIndex;
        const char* shownText;
    };
    // Only 0 to 2 name an item. For 99 the list goes to index -1 with empty text, and the read
    // then stores -1, so 99 does not survive the round trip.
    const Case cases[] = {
        {0, 0, "CODE"}, {1, 1, "SJIS"}, {2, 2, "UTF8"}, {3, -1, ""}, {-1, -1, ""}, {99, -1, ""},
    };
    auto& list = window.Control<QComboBox>(ids::kKanji);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.kanji);
        window.dialog.m_nKanji = testCase.kanji;
        window.dialog.UpdateData(false);
        EXPECT_EQ(list.currentIndex(), testCase.shownIndex);
        EXPECT_EQ(list.currentText(), testCase.shownText);
        window.dialog.UpdateData(true);
        EXPECT_EQ(window.dialog.m_nKanji, testCase.shownIndex);
    }
}

TEST_F(DataExchangeTest, AfterNoSelectionTheUsersPickIsRead)
{
    // 7 names no item, so the key press below starts from an empty selection.
    window.dialog.m_nKanji = 7;
    window.dialog.UpdateData(false);
    auto& list = window.Control<QComboBox>(ids::kKanji);
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_S);  // the list's keyboard search picks "SJIS"
    window.dialog.UpdateData(true);
    EXPECT_EQ(window.dialog.m_nKanji, 1);
}

TEST_F(DataExchangeTest, CheckBoxesShowTheStateAndReadWhatTheUserClicked)
{
    window.dialog.m_bCheck[1] = 1;
    window.dialog.m_bPassive = 7;  // out of range: written as 0
    window.dialog.UpdateData(false);
    EXPECT_TRUE(window.Control<QCheckBox>(ids::Check(1)).isChecked());
    EXPECT_FALSE(window.Control<QCheckBox>(ids::kPassive).isChecked());

    QTest::mouseClick(&window.Control<QCheckBox>(ids::Check(3)), Qt::LeftButton);
    // Box 1 was ticked by the write above, so this click clears it, while the click on box 3 sets
    // a clear one.
    QTest::mouseClick(&window.Control<QCheckBox>(ids::Check(1)), Qt::LeftButton);
    window.dialog.UpdateData(true);
    EXPECT_EQ(window.dialog.m_bCheck[3], 1);
    EXPECT_EQ(window.dialog.m_bCheck[1], 0);
    EXPECT_EQ(window.dialog.m_bPassive, 0);
}

TEST_F(DataExchangeTest, TextsRoundTripInUtf8)
{
    window.dialog.m_strLocal[2] = "/home/利用者/写真 ｶﾀｶﾅ";
    window.dialog.m_strServer = "ftp.example.jp";
    window.dialog.UpdateData(false);
    EXPECT_EQ(window.Control<QLineEdit>(ids::Local(2)).text(), QString::fromUtf8("/home/利用者/写真 ｶﾀｶﾅ"));

    // This changes the widget alone; m_strRemote[4] follows only with the read below.
    window.Control<QLineEdit>(ids::Remote(4)).setText(QString::fromUtf8("/バックアップ"));
    window.dialog.UpdateData(true);
    EXPECT_EQ(window.dialog.m_strLocal[2], "/home/利用者/写真 ｶﾀｶﾅ");
    EXPECT_EQ(window.dialog.m_strRemote[4], "/バックアップ");
    EXPECT_EQ(window.dialog.m_strServer, "ftp.example.jp");
}
