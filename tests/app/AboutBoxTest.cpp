// The About box as built from template 100.
#include <functional>
#include <string>
#include <vector>

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/AboutDlg.h"
#include "control/ControlIds.h"
#include "ui/DialogBuilder.h"
#include "ui/QtTestSupport.h"

namespace {
// Horizontal dialog units to pixels: one unit is a quarter of the font's average character width.
int UnitsX(const QFont& font, int units)
{
    const QFontMetrics metrics(font);
    // The 52 letters' width over 26 is twice an average letter, and adding 1 before halving rounds
    // to nearest: 390 pixels give 15, then 16 / 2 = 8.
    const int base = (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
    return (units * base + 2) / 4;
}

// A vertical unit is an eighth of the font's height, and the 4 rounds to nearest: 14 units at
// height 15 give 214 / 8 = 26.
int UnitsY(const QFont& font, int units) { return (units * QFontMetrics(font).height() + 4) / 8; }

// Found by control id, not by caption; null when the box has no such button.
QPushButton* OkButton(CAboutDlg& about)
{
    for (QPushButton* button : about.findChildren<QPushButton*>())
        if (ControlId(button) == ids::kOk) return button;
    return nullptr;
}
}  // namespace

TEST(AboutBoxTest, ShowsTheIconTheVersionAndASecondLineWithADefaultOk)
{
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), "Marovindeのﾊﾞｰｼﾞｮﾝ情報");
    EXPECT_EQ(about.size(), QSize(UnitsX(about.font(), 235), UnitsY(about.font(), 55)));

    std::vector<std::string> texts;
    QLabel* picture = nullptr;
    for (QLabel* label : about.findChildren<QLabel*>()) {
        // Icon and texts are all labels; only a pixmap tells them apart.
        if (!label->pixmap().isNull()) {
            picture = label;
        } else {
            texts.push_back(label->text().toStdString());
        }
    }
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(picture->pos(), QPoint(UnitsX(about.font(), 11), UnitsY(about.font(), 17)));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Marovinde Version 1.0");
    EXPECT_FALSE(texts[1].empty());
    // A text wider than its label would be cut off. The picture's label has no text, measures 0
    // and passes.
    for (QLabel* label : about.findChildren<QLabel*>())
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width())
            << label->text().toStdString();

    QPushButton* ok = OkButton(about);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->geometry(), QRect(UnitsX(about.font(), 178), UnitsY(about.font(), 7), UnitsX(about.font(), 50),
                                    UnitsY(about.font(), 14)));
    EXPECT_FALSE(about.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(about.windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST(AboutBoxTest, OkEnterEscAndTheCloseBoxEndIt)
{
    struct Case {
        const char* name;
        std::function<void(CAboutDlg&)> close;
    };
    // Enter and Esc go to the box itself, not to its button, so they exercise the dialog's own key
    // handling.
    const Case cases[] = {
        {"OK", [](CAboutDlg& about) { QTest::mouseClick(OkButton(about), Qt::LeftButton); }},
        {"Enter", [](CAboutDlg& about) { QTest::keyClick(&about, Qt::Key_Return); }},
        {"Esc", [](CAboutDlg& about) { QTest::keyClick(&about, Qt::Key_Escape); }},
        {"close box", [](CAboutDlg& about) { about.close(); }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        CAboutDlg about;
        WindowWatcher watcher;
        // Registered before exec(), which blocks until the box closes; the case's action has to
        // run while it waits.
        watcher.OnOpen<CAboutDlg>(testCase.close);
        about.exec();
        EXPECT_FALSE(about.isVisible());
    }
}
