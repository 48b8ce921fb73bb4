/*
 * Builds the options dialog from a set of backup options and reads them back out of its controls.
 * The constructor fills one tab per folder pair and one shared group of number boxes; from then on
 * the controls alone hold the values, and Options() collects them anew on each call. Pattern lists
 * cross between vector and text through Joined and Lines, which keep line positions, so a fault
 * reported by line number can be found again in the editor. The dialog closes with acceptance only
 * through accept(), which first has every pair's patterns checked.
 */
#include "ui/OptionsWindow.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBlock>
#include <QVBoxLayout>

#include "sync/ExclusionPatterns.h"
#include "ui/BoxLook.h"
#include "ui/StringTable.h"
#include "ui/Utf8Text.h"

namespace {
constexpr char kCaption[] = "オプション";
constexpr char kPatternsLabel[] = "除外するパターン(&E) (1 行に 1 つ):";
constexpr char kPatternsHint[] = "例: *.tmp   node_modules/   /cache/   **/build/   !keep.tmp";
constexpr char kHiddenBox[] = "隠しファイルもバックアップする(&H)";
constexpr char kAllPairs[] = "すべてのフォルダ";

// A pattern's lines as the profile keeps them: the text's lines, without the empty ones
// at its end.
std::vector<std::string> Lines(const QPlainTextEdit& edit)
{
    // Only the empty lines at the end go: "a\n\nb\n\n" gives "a", "", "b". An empty line in
    // between stays, so entry n of the result is still block n of the editor, which accept() needs
    // to find a faulty line.
    std::vector<std::string> lines;
    for (const QString& line : edit.toPlainText().split(QLatin1Char('\n'))) lines.push_back(ToUtf8(line));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The way back from Lines: no break is added after the last line, and an empty list gives an empty
// text.
QString Joined(const std::vector<std::string>& lines)
{
    QStringList text;
    for (const std::string& line : lines) text.push_back(FromUtf8(line));
    return text.join(QLatin1Char('\n'));
}

// A number with its unit; zero shows what it means instead ("なし").
QSpinBox* NumberBox(BackupOptions::Range range, int value, const char* unit, const char* zeroMeans, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    // The range comes before the value, since a spin box clamps a value to the range it has at
    // that moment, 0 to 99 by default.
    box->setRange(range.min, range.max);
    box->setValue(value);
    if (*unit != '\0') box->setSuffix(QStringLiteral(" ") + QString::fromUtf8(unit));
    // Qt shows this text at the box's minimum, whatever number that is, so it stands for zero only
    // where the range starts at 0.
    if (zeroMeans != nullptr) box->setSpecialValueText(QString::fromUtf8(zeroMeans));
    box->setAccelerated(true);
    return box;
}

// Pair 0 with "/srv/a&b" gives "&1 a&&b": the first & makes the number the tab's shortcut, the
// doubled one shows as a plain &.
QString PairTabTitle(int pair, const std::string& localFolder)
{
    const QString number = QStringLiteral("&%1").arg(pair + 1);
    if (localFolder.empty()) return number;
    // The folder's own name is enough to tell the tabs apart.
    const std::size_t slash = localFolder.find_last_of('/');
    // A path ending in a slash, such as "/" itself, has no name after it and is shown whole
    // instead of as an empty one.
    const std::string name = slash == std::string::npos || slash + 1 == localFolder.size()
                                 ? localFolder
                                 : localFolder.substr(slash + 1);
    return number + QStringLiteral(" ") + FromUtf8(name).replace(QLatin1Char('&'), QStringLiteral("&&"));
}
}  // namespace

OptionsWindow::OptionsWindow(const BackupOptions& options,
                             const std::array<std::string, ids::kPairCount>& localFolders,
                             const std::string& appName, QWidget* parent)
    : QDialog(parent), m_strAppName(appName)
{
    setWindowTitle(QString::fromUtf8(kCaption));
    // A dialog is a window of its own and does not inherit its parent's font, so it is copied.
    if (parent != nullptr) setFont(parent->font());
    auto* layout = new QVBoxLayout(this);

    m_pPairs = new QTabWidget(this);
    for (int i = 0; i < ids::kPairCount; ++i) {
        auto* page = new QWidget(m_pPairs);
        auto* pageLayout = new QVBoxLayout(page);
        if (!localFolders[i].empty()) {
            auto* folder = new QLabel(FromUtf8(localFolders[i]), page);
            // Without this a folder name that looks like markup would be shown as rich text.
            folder->setTextFormat(Qt::PlainText);
            pageLayout->addWidget(folder);
        }
        auto* label = new QLabel(QString::fromUtf8(kPatternsLabel), page);
        m_pPatterns[i] = new QPlainTextEdit(Joined(options.pairs[i].exclusions), page);
        // Tab moves on, as everywhere else in the window; a pattern never holds one.
        m_pPatterns[i]->setTabChangesFocus(true);
        m_pPatterns[i]->setLineWrapMode(QPlainTextEdit::NoWrap);
        // The label's &E shortcut moves the focus to its buddy, as a label takes no focus itself.
        label->setBuddy(m_pPatterns[i]);
        auto* hint = new QLabel(QString::fromUtf8(kPatternsHint), page);
        hint->setTextFormat(Qt::PlainText);
        m_pHidden[i] = new QCheckBox(QString::fromUtf8(kHiddenBox), page);
        m_pHidden[i]->setChecked(options.pairs[i].includeHidden);
        pageLayout->addWidget(label);
        pageLayout->addWidget(m_pPatterns[i]);
        pageLayout->addWidget(hint);
        pageLayout->addWidget(m_pHidden[i]);
        m_pPairs->addTab(page, PairTabTitle(i, localFolders[i]));
        m_pPairs->setTabToolTip(i, FromUtf8(localFolders[i]));
    }
    layout->addWidget(m_pPairs);

    auto* all = new QGroupBox(QString::fromUtf8(kAllPairs), this);
    auto* form = new QFormLayout(all);
    m_pUploadLimit = NumberBox(BackupOptions::kLimitRange, options.uploadLimitKiB, "KiB/s", "なし", all);
    m_pDownloadLimit = NumberBox(BackupOptions::kLimitRange, options.downloadLimitKiB, "KiB/s", "なし", all);
    m_pConnections = NumberBox(BackupOptions::kConnectionsRange, options.connections, "", nullptr, all);
    m_pKeepDays = NumberBox(BackupOptions::kKeepDaysRange, options.keepDays, "日", "残さない", all);
    m_pGuardPercent = NumberBox(BackupOptions::kGuardPercentRange, options.guardPercent, "%", "確かめない", all);
    m_pRetries = NumberBox(BackupOptions::kRetriesRange, options.scheduleRetries, "回", "しない", all);
    form->addRow(QString::fromUtf8("送信の速度の上限(&U):"), m_pUploadLimit);
    form->addRow(QString::fromUtf8("受信の速度の上限(&D):"), m_pDownloadLimit);
    form->addRow(QString::fromUtf8("フォルダごとの同時接続数(&C):"), m_pConnections);
    form->addRow(QString::fromUtf8("置き換えた古い版を残す日数(&K):"), m_pKeepDays);
    form->addRow(QString::fromUtf8("これより多くのファイルを変える前に確かめる割合(&G):"), m_pGuardPercent);
    form->addRow(QString::fromUtf8("予約実行が接続できないときのやり直し(&R):"), m_pRetries);
    layout->addWidget(all);

    m_pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_pButtons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    m_pButtons->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8(strings::kCancelButton));
    // accept() is virtual, so OK runs the override below with its checks, although the base class
    // is named here.
    connect(m_pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(m_pButtons);

    m_pPatterns[0]->setFocus();
}

BackupOptions OptionsWindow::Options() const
{
    // Starts from default values; whatever has no control here would come back as its default, not
    // as the constructor was given it.
    BackupOptions options;
    for (int i = 0; i < ids::kPairCount; ++i) {
        options.pairs[i].exclusions = Lines(*m_pPatterns[i]);
        options.pairs[i].includeHidden = m_pHidden[i]->isChecked();
    }
    options.uploadLimitKiB = m_pUploadLimit->value();
    options.downloadLimitKiB = m_pDownloadLimit->value();
    options.connections = m_pConnections->value();
    options.keepDays = m_pKeepDays->value();
    options.guardPercent = m_pGuardPercent->value();
    options.scheduleRetries = m_pRetries->value();
    return options;
}

void OptionsWindow::accept()
{
    // A number typed but not yet taken by its box counts as it stands.
    for (QSpinBox* box : findChildren<QSpinBox*>()) box->interpretText();
    // Pairs are checked in tab order and the first fault ends the attempt: the dialog stays open,
    // and a fault in a later pair comes up at the next OK.
    for (int i = 0; i < ids::kPairCount; ++i) {
        const std::vector<std::string> lines = Lines(*m_pPatterns[i]);
        const std::optional<PatternFault> fault = FindPatternFault(lines);
        if (!fault) continue;
        QMessageBox box(QMessageBox::NoIcon, FromUtf8(m_strAppName), FromUtf8(PatternFaultText(i, lines, *fault)),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        FitBoxToDialog(box, font());
        box.exec();
        // Back to the line, selected, so it can be mended at once.
        m_pPairs->setCurrentIndex(i);
        QTextCursor cursor(m_pPatterns[i]->document()->findBlockByNumber(static_cast<int>(fault->line - 1)));
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        m_pPatterns[i]->setTextCursor(cursor);
        m_pPatterns[i]->setFocus();
        return;
    }
    // Reached only when no pair has a fault; closes the dialog with the accepted result.
    QDialog::accept();
}
