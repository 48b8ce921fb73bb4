// The folder-tree window behind CFolderPicker, alone and reached from the folder buttons.
#include <algorithm>
#include <string>
#include <vector>

#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QSignalSpy>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include "MainWindowFixture.h"
#include "QtTestSupport.h"
#include "control/FolderPicker.h"
#include "ui/FolderPickerWindow.h"

namespace {
// A picker that refuses folders named "locked" and notes every path it was asked about.
class GuardedPicker : public CFolderPicker {
public:
    // The length test has to come first: for a path shorter than six bytes, size() - 6 would wrap
    // round and substr would throw. So "/" is accepted at once, while a path ending in "/locked"
    // is refused. The comparison looks at the last six bytes only, so "unlocked" would be refused
    // too.
    bool ValidatePath(const std::string& path, std::string& status) override
    {
        asked.push_back(path);
        status.clear();
        return path.size() < 6 || path.substr(path.size() - 6) != "locked";
    }
    std::vector<std::string> asked;
};

class FolderPickerTest : public ::testing::Test {
protected:
    // Runs for every test, so each starts with the same folders: one nested, one that
    // GuardedPicker refuses and one with a name outside ASCII.
    FolderPickerTest()
    {
        MakeDirs(tree / "photos/2024");
        MakeDirs(tree / "locked");
        MakeDirs(tree / "書類");
    }

    static bool OkEnabled(FolderPickerWindow& window)
    {
        return window.Buttons()->button(QDialogButtonBox::Ok)->isEnabled();
    }

    TempDir tree;
};

// What the picker showed at the moment it opened. The handler fills it in, and the test compares
// it once the click on the folder button has returned.
struct PickerVisit {
    std::string caption;
    std::string instruction;
    std::string initialSelection;
};

// Notes how the picker opened, then picks chosen (or cancels when it is empty).
void PickWhenThePickerOpens(WindowWatcher& watcher, PickerVisit& visit, const std::string& chosen)
{
    // visit is captured by reference and must outlive the handler, while chosen is copied. The
    // handler has to be registered before the click that opens the picker, or nothing would answer
    // the window.
    watcher.OnOpen<FolderPickerWindow>([&visit, chosen](FolderPickerWindow& window) {
        visit.caption = window.windowTitle().toStdString();
        visit.instruction = window.Instruction()->text().toStdString();
        // Read before Select below, which would replace the initial selection.
        visit.initialSelection = window.SelectedPath();
        if (chosen.empty()) {
            QTest::mouseClick(window.Buttons()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            return;
        }
        window.Select(chosen);
        QTest::mouseClick(window.Buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
}
}  // namespace

TEST_F(FolderPickerTest, TheWindowShowsCaptionInstructionAndTheInitialFolder)
{
    CFolderPicker picker;
    picker.m_strCaption = "Folder Select";
    picker.m_strTitle = "ローカルフォルダの選択";
    picker.m_strInitialPath = tree / "photos/2024";
    FolderPickerWindow window(picker, nullptr);
    EXPECT_EQ(window.windowTitle(), "Folder Select");
    EXPECT_EQ(window.Instruction()->text(), QString::fromUtf8("ローカルフォルダの選択"));
    EXPECT_EQ(window.Buttons()->button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8("キャンセル"));
    EXPECT_EQ(window.SelectedPath(), tree / "photos/2024");
    // The parent must be expanded, or the selected folder would have no visible row.
    EXPECT_TRUE(window.Tree()->isExpanded(window.Tree()->currentIndex().parent()));
    EXPECT_TRUE(OkEnabled(window));
}

TEST_F(FolderPickerTest, TheInitialFolderComesIntoViewOnceTheTreeIsRead)
{
    // Enough folders before it that it starts below the visible part of the tree.
    for (int i = 0; i < 60; ++i) MakeDirs(tree / ("a" + std::to_string(100 + i)));
    // "zz" sorts after "a100" to "a159", so sixty rows stand before it.
    MakeDirs(tree / "zz/last");
    CFolderPicker picker;
    picker.m_strInitialPath = tree / "zz/last";
    FolderPickerWindow window(picker, nullptr);
    auto* model = qobject_cast<QFileSystemModel*>(window.Tree()->model());
    ASSERT_NE(model, nullptr);
    // A spy records only what is emitted after it is created, so it is attached before the window
    // is shown and the waits below run the event loop.
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    window.show();
    // Once the folder holding the sixty has been read and its rows have settled.
    const QString parent = QString::fromStdString(tree.Path());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Other folders on the way down are reported too, so the signal's path argument is
        // compared with the one folder that matters.
        for (const QList<QVariant>& signal : loaded)
            if (signal.at(0).toString() == parent) return true;
        return false;
    }, 10000));
    // The tree lays its rows out when its event loop gets to it, later on a loaded machine.
    QTreeView* view = window.Tree();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return view->viewport()->rect().contains(view->visualRect(view->currentIndex())); }, 10000));
    // Reading the folders and scrolling to the row must not have changed the selection.
    EXPECT_EQ(window.SelectedPath(), tree / "zz/last");
}

TEST_F(FolderPickerTest, AnEmptyOrMissingInitialFolderSelectsNothing)
{
    // The three cases are no path at all, an absolute path that does not exist, and a relative
    // path.
    for (const std::string& initial : {std::string(), tree / "gone", std::string("relative/path")}) {
        SCOPED_TRACE(initial);
        CFolderPicker picker;
        picker.m_strInitialPath = initial;
        FolderPickerWindow window(picker, nullptr);
        EXPECT_EQ(window.SelectedPath(), "");
    }
}

TEST_F(FolderPickerTest, OkFollowsValidatePathForEverySelection)
{
    GuardedPicker picker;
    picker.m_strInitialPath = tree / "photos";
    FolderPickerWindow window(picker, nullptr);
    EXPECT_TRUE(OkEnabled(window));

    // Select succeeds even for a refused folder: validation governs the OK button, not what can be
    // selected.
    ASSERT_TRUE(window.Select(tree / "locked"));
    EXPECT_FALSE(OkEnabled(window));
    ASSERT_TRUE(window.Select(tree / "書類"));
    EXPECT_TRUE(OkEnabled(window));
    ASSERT_FALSE(picker.asked.empty());
    // The last path asked about must be the latest selection, so the button's state belongs to the
    // folder now selected.
    EXPECT_EQ(picker.asked.back(), tree / "書類");
    EXPECT_NE(std::find(picker.asked.begin(), picker.asked.end(), tree / "locked"), picker.asked.end());
}

TEST_F(FolderPickerTest, TheTreeHoldsFoldersOnly)
{
    WriteFile(tree / "photos/readme.txt", "not a folder");
    CFolderPicker picker;
    FolderPickerWindow window(picker, nullptr);
    // The file exists on disk but has no row in the tree, so Select returns false.
    EXPECT_FALSE(window.Select(tree / "photos/readme.txt"));
    EXPECT_TRUE(window.Select("/"));
    EXPECT_EQ(window.SelectedPath(), "/");
}

TEST_F(FolderPickerTest, AFolderButtonOpensThePickerOnItsRowAndPutsThePickIntoTheRow)
{
    OpenWindow<CBackupDlg> window;
    auto& local = window.Control<QLineEdit>(ids::Local(2));
    // The trailing slash is deliberate: the picker must still open on the folder, and it reports
    // the path without the slash.
    local.setText(QString::fromStdString(tree / "photos/"));  // typed, not yet taken in
    WindowWatcher watcher;
    PickerVisit visit;
    PickWhenThePickerOpens(watcher, visit, tree / "書類");
    QTest::mouseClick(window.view.Control(ids::Browse(2)), Qt::LeftButton);

    EXPECT_EQ(visit.caption, "Folder Select");
    EXPECT_EQ(visit.instruction, "ローカルフォルダの選択");
    EXPECT_EQ(visit.initialSelection, tree / "photos");
    EXPECT_EQ(local.text().toStdString(), tree / "書類");
    EXPECT_EQ(window.dialog.m_strLocal[2], tree / "書類");
    // The neighbouring row stays empty, so the pick went to the row of the button clicked and no
    // other.
    EXPECT_EQ(window.Control<QLineEdit>(ids::Local(1)).text(), "");
}

TEST_F(FolderPickerTest, CancellingKeepsTheTypedFolder)
{
    OpenWindow<CBackupDlg> window;
    auto& local = window.Control<QLineEdit>(ids::Local(0));
    local.setText(QString::fromStdString(tree / "photos/2024"));
    WindowWatcher watcher;
    PickerVisit visit;
    // The empty choice makes the handler press Cancel.
    PickWhenThePickerOpens(watcher, visit, "");
    QTest::mouseClick(window.view.Control(ids::Browse(0)), Qt::LeftButton);

    EXPECT_EQ(visit.initialSelection, tree / "photos/2024");
    EXPECT_EQ(local.text().toStdString(), tree / "photos/2024");
    // The test never calls UpdateData itself, so the click on the folder button must have read the
    // typed text into the member, and cancelling does not undo that.
    EXPECT_EQ(window.dialog.m_strLocal[0], tree / "photos/2024");
}
