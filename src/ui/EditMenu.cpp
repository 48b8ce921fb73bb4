#include "ui/EditMenu.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include "ui/StringTable.h"

namespace {
// A text edit names its standard entries; a line edit leaves them unnamed, and is known by
// its own (source) texts, which it passes through Qt's translation under "QLineEdit".
struct EntryText {
    const char* objectName;
    const char* lineEditText;
    const char* text;
};

constexpr EntryText kEntries[] = {
    {"edit-undo", "&Undo", strings::kUndoEntry},       {"edit-redo", "&Redo", strings::kRedoEntry},
    {"edit-cut", "Cu&t", strings::kCutEntry},          {"edit-copy", "&Copy", strings::kCopyEntry},
    {"edit-paste", "&Paste", strings::kPasteEntry},    {"edit-delete", "Delete", strings::kDeleteEntry},
    {"select-all", "Select All", strings::kSelectAllEntry},
};

bool IsEntry(const QAction& action, const QString& textBeforeShortcut, const EntryText& entry)
{
    if (!action.objectName().isEmpty()) return action.objectName() == QLatin1String(entry.objectName);
    return textBeforeShortcut == QCoreApplication::translate("QLineEdit", entry.lineEditText);
}
}  // namespace

void TranslateEditMenu(QMenu& menu)
{
    for (QAction* action : menu.actions()) {
        // The shortcut stands after a tab ("&Undo\tCtrl+Z").
        const QString text = action->text();
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        const QString shortcut = tab < 0 ? QString() : text.mid(tab);
        for (const EntryText& entry : kEntries) {
            if (IsEntry(*action, text.left(tab < 0 ? text.size() : tab), entry)) {
                action->setText(QString::fromUtf8(entry.text) + shortcut);
                break;
            }
        }
    }
}
