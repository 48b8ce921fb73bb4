#pragma once

#include <span>
#include <vector>

// A dialog held as data: its controls in template order, with places and sizes in dialog
// units. The builder (DialogBuilder.h) turns a template into Qt widgets.

enum class ControlKind {
    PushButton,
    CheckBox,
    GroupBox,
    Label,
    Edit,
    DropDownList,
    ProgressBar,
    Icon,
};

// Style flags of a control; only the ones that change what the Qt widget does.
namespace style {
inline constexpr unsigned kTabStop = 1u << 0;        // the Tab key visits it
inline constexpr unsigned kDefaultButton = 1u << 1;  // Enter presses it
inline constexpr unsigned kPassword = 1u << 2;       // characters hidden
inline constexpr unsigned kReadOnly = 1u << 3;       // takes the focus, not typing
inline constexpr unsigned kRightAlign = 1u << 4;
inline constexpr unsigned kMultiLine = 1u << 5;
inline constexpr unsigned kVerticalScroll = 1u << 6;  // a vertical scroll bar, always shown
inline constexpr unsigned kBorder = 1u << 7;          // an edit's sunken border
inline constexpr unsigned kStaticEdge = 1u << 8;      // a thin sunken edge instead of a border
inline constexpr unsigned kSorted = 1u << 9;          // a list keeps its items in order
}  // namespace style

inline constexpr int kNoControlId = -1;

struct ControlTemplate {
    int id;  // kNoControlId for labels and frames
    ControlKind kind;
    const char* text;  // UTF-8
    int x, y, w, h;    // dialog units; a drop-down list's h is its dropped-down height
    unsigned styles;
};

// The items a list receives when the dialog initialises, before the first data exchange.
struct ListItemsTemplate {
    int id;
    std::vector<const char*> items;
};

struct DialogTemplate {
    int id;
    const char* caption;
    int w, h;  // client area, dialog units
    bool ownTaskbarButton;  // a top-level window of its own rather than a dialog of the program
    const char* fontFamily;
    int fontPointSize;
    std::span<const ControlTemplate> controls;
    std::span<const ListItemsTemplate> listItems;
};

// Template 102: the main dialog.
const DialogTemplate& MainDialogTemplate();
// Template 100: the About box.
const DialogTemplate& AboutDialogTemplate();
