/*
 * Describes the main window as constant data: a table of controls with their captions, places and
 * style flags, a table of list entries, and one template that joins both with the title and font.
 * QtDialogView hands the template to BuildDialog, then keeps each built widget under its id and
 * connects the buttons to the command handler. Rows with kNoControlId are skipped there, so their
 * labels and group boxes can't be reached by id later. Two rows with the same id would leave only
 * the later widget in that map.
 */
#include "control/ControlIds.h"
#include "ui/DialogTemplate.h"

namespace {
using enum ControlKind;
using namespace style;

// Shared by the server, user, password and folder fields, so a flag added here reaches them all;
// the password row adds kPassword on top, and the log spells out its own set.
constexpr unsigned kTextEdit = kBorder | kTabStop;
// Read-only, yet still a tab stop, so the keyboard can reach a figure and open its menu.
constexpr unsigned kFigure = kBorder | kReadOnly | kRightAlign | kTabStop;

// Template order is tab order. Pair row 1 stands among the server controls, rows 2 to 5
// after the folder frame, and the log after row 5.
const ControlTemplate kControls[] = {
    {ids::kOk, PushButton, "バックアップ", 332, 23, 70, 14, kDefaultButton | kTabStop},
    {ids::kCancel, PushButton, "終了", 282, 51, 120, 14, kTabStop},
    {kNoControlId, GroupBox, "サーバーの設定", 7, 7, 264, 62, 0},
    {ids::kServer, Edit, "", 54, 24, 147, 14, kTextEdit},
    {kNoControlId, Label, "サーバー名", 13, 27, 35, 8, 0},
    {kNoControlId, Label, "ユーザー名", 13, 49, 35, 8, 0},
    {kNoControlId, Label, "パスワード", 113, 49, 32, 8, 0},
    {ids::kUser, Edit, "", 54, 46, 50, 14, kTextEdit},
    {ids::kPassword, Edit, "", 150, 46, 50, 14, kTextEdit | kPassword},
    {ids::Check(0), CheckBox, "", 12, 104, 8, 8, kTabStop},
    {kNoControlId, Label, "ローカルフォルダ", 77, 88, 51, 8, 0},
    {kNoControlId, Label, "サーバーフォルダ", 239, 88, 53, 8, 0},
    {ids::Local(0), Edit, "", 26, 101, 140, 14, kTextEdit},
    {ids::Remote(0), Edit, "", 195, 101, 140, 14, kTextEdit},
    {ids::Browse(0), PushButton, "…", 169, 101, 20, 14, kTabStop},
    {ids::PairBar(0), ProgressBar, "", 339, 101, 60, 14, 0},
    {kNoControlId, GroupBox, "フォルダの設定", 7, 78, 401, 120, 0},
    {ids::Check(1), CheckBox, "", 12, 123, 8, 8, kTabStop},
    {ids::Local(1), Edit, "", 26, 120, 140, 14, kTextEdit},
    {ids::Remote(1), Edit, "", 195, 120, 140, 14, kTextEdit},
    {ids::Browse(1), PushButton, "…", 169, 120, 20, 14, kTabStop},
    {ids::PairBar(1), ProgressBar, "", 339, 120, 60, 14, 0},
    {ids::Check(2), CheckBox, "", 12, 141, 8, 8, kTabStop},
    {ids::Local(2), Edit, "", 26, 138, 140, 14, kTextEdit},
    {ids::Remote(2), Edit, "", 195, 138, 140, 14, kTextEdit},
    {ids::Browse(2), PushButton, "…", 169, 138, 20, 14, kTabStop},
    {ids::PairBar(2), ProgressBar, "", 339, 138, 60, 14, 0},
    {ids::Check(3), CheckBox, "", 12, 159, 8, 8, kTabStop},
    {ids::Local(3), Edit, "", 26, 156, 140, 14, kTextEdit},
    {ids::Remote(3), Edit, "", 195, 156, 140, 14, kTextEdit},
    {ids::Browse(3), PushButton, "…", 169, 156, 20, 14, kTabStop},
    {ids::PairBar(3), ProgressBar, "", 339, 156, 60, 14, 0},
    {ids::Check(4), CheckBox, "", 12, 177, 8, 8, kTabStop},
    {ids::Local(4), Edit, "", 26, 174, 140, 14, kTextEdit},
    {ids::Remote(4), Edit, "", 195, 174, 140, 14, kTextEdit},
    {ids::Browse(4), PushButton, "…", 169, 174, 20, 14, kTabStop},
    {ids::PairBar(4), ProgressBar, "", 339, 174, 60, 14, 0},
    {ids::kLog, Edit, "", 7, 249, 401, 86, kMultiLine | kReadOnly | kVerticalScroll | kStaticEdge | kTabStop},
    {ids::kRestore, PushButton, "復元", 282, 23, 40, 14, kTabStop},
    {kNoControlId, GroupBox, "取り扱い注意", 279, 7, 129, 38, 0},
    {ids::kPassive, CheckBox, "PASSIVE", 214, 24, 43, 10, kTabStop},
    {ids::kKanji, DropDownList, "", 214, 46, 43, 50, kSorted | kVerticalScroll | kTabStop},
    {kNoControlId, GroupBox, "進行状況", 7, 205, 401, 35, 0},
    {kNoControlId, Label, "総バイト数", 17, 220, 32, 8, 0},
    {ids::kTotal, Edit, "", 53, 218, 35, 14, kFigure},
    {kNoControlId, Label, "チェック済み", 100, 220, 37, 8, 0},
    {ids::kChecked, Edit, "", 141, 218, 35, 14, kFigure},
    {ids::kFileBar, ProgressBar, "", 339, 217, 60, 14, 0},
    {kNoControlId, Label, "残り時間", 188, 220, 27, 8, 0},
    {ids::kRemain, Edit, "", 219, 218, 35, 14, kFigure},
    {ids::kSpeed, Edit, "", 298, 218, 35, 14, kFigure},
    {kNoControlId, Label, "転送速度", 266, 220, 28, 8, 0},
};

// The entries stand in alphabetical order already, so the kSorted flag on this list leaves their
// indexes alone: 0 is CODE, 1 SJIS, 2 UTF8. SetListIndex turns an index outside that range, such
// as 3, into no selection.
const ListItemsTemplate kListItems[] = {
    {ids::kKanji, {"CODE", "SJIS", "UTF8"}},
};
}  // namespace

const DialogTemplate& MainDialogTemplate()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The log ends at 7 + 401 = 408 across and 249 + 86 = 335 down, which leaves 7 units to
    // 415 and 342, the same as its left margin.
    static const DialogTemplate kTemplate{
        102, "Marovinde", 415, 342, true, "ＭＳ Ｐゴシック", 9, kControls, kListItems,
    };
    return kTemplate;
}
