/*
 * Turns a dialog held as data into live Qt widgets. BuildDialog first settles the window's flags,
 * font and size, then takes the controls in template order: each is made by its kind, tagged with
 * its id, placed and given its focus rule. Once all exist, the frames are lowered and the lists
 * filled. The result pairs each widget with a pointer into the template, so the template must
 * outlive it, while the widgets belong to the dialog as their parent. ControlId reads the tag back
 * from a widget later.
 */
#include "ui/DialogBuilder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVariant>

#include "ui/DialogFont.h"
#include "ui/FigureField.h"
#include "ui/LogPane.h"
#include "ui/ScaledProgressBar.h"

namespace {
constexpr int kIconSize = 32;

bool Has(const ControlTemplate& control, unsigned flag) { return (control.styles & flag) != 0; }

QString Text(const ControlTemplate& control) { return QString::fromUtf8(control.text); }

// A field both read-only and right-aligned becomes a FigureField, which sets those two itself and
// starts empty, since the template's text is not passed on. With only one of the flags it stays a
// plain QLineEdit.
QWidget* MakeLineEdit(const ControlTemplate& control, QWidget* parent)
{
    if (Has(control, style::kReadOnly) && Has(control, style::kRightAlign)) {
        auto* figure = new FigureField(parent);
        figure->setFrame(Has(control, style::kBorder));
        return figure;
    }
    auto* edit = new QLineEdit(Text(control), parent);
    edit->setFrame(Has(control, style::kBorder));
    if (Has(control, style::kPassword)) edit->setEchoMode(QLineEdit::Password);
    edit->setReadOnly(Has(control, style::kReadOnly));
    if (Has(control, style::kRightAlign)) edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return edit;
}

QWidget* MakeMultiLineEdit(const ControlTemplate& control, QWidget* parent)
{
    auto* edit = new LogPane(parent);
    if (Has(control, style::kReadOnly)) {
        edit->setReadOnly(true);
        // Read-only text still takes the focus, so it can be scrolled and copied by keyboard.
        edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    edit->setVerticalScrollBarPolicy(Has(control, style::kVerticalScroll) ? Qt::ScrollBarAlwaysOn
                                                                         : Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The static edge is tested first, so it wins over kBorder. With kBorder alone the pane keeps
    // the frame it was made with; with neither flag it has none.
    if (Has(control, style::kStaticEdge)) {
        edit->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        edit->setLineWidth(1);
        // A sunken edge draws its lower and right lines in the light shade, which beside the
        // white text area cannot be seen: the frame would look open at the bottom. They take
        // the window's mid shade, a step lighter than the upper and left lines.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Light, palette.color(QPalette::Mid));
        edit->setPalette(palette);
    } else if (!Has(control, style::kBorder)) {
        edit->setFrameStyle(QFrame::NoFrame);
    }
    edit->SetRawText(control.text);
    return edit;
}

// A new ControlKind needs a case here: BuildDialog uses the result without testing it for null.
QWidget* MakeControl(const ControlTemplate& control, QDialog& dialog, const DialogUnits& units, const QIcon& icon)
{
    switch (control.kind) {
    case ControlKind::PushButton: {
        auto* button = new QPushButton(Text(control), &dialog);
        button->setDefault(Has(control, style::kDefaultButton));
        return button;
    }
    case ControlKind::CheckBox:
        return new QCheckBox(Text(control), &dialog);
    case ControlKind::GroupBox: {
        auto* frame = new QGroupBox(Text(control), &dialog);
        // A frame only draws; clicks go to the controls it surrounds.
        frame->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Its line runs through the middle of the title, so the template's places inside it
        // keep their distance from the line.
        frame->setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid palette(mid); margin-top: %1px; }"
                                            "QGroupBox::title { subcontrol-origin: margin;"
                                            " subcontrol-position: top left; left: %2px; padding: 0 2px; }")
                                 .arg(units.BaseHeight() / 2)
                                 .arg(units.BaseWidth()));
        return frame;
    }
    case ControlKind::Label: {
        auto* label = new QLabel(Text(control), &dialog);
        // Left to itself, QLabel would take a text that looks like markup for rich text.
        label->setTextFormat(Qt::PlainText);
        // QLabel centres its text vertically by default; at the top, the text starts at the
        // template's y.
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    case ControlKind::Edit:
        return Has(control, style::kMultiLine) ? MakeMultiLineEdit(control, &dialog)
                                               : MakeLineEdit(control, &dialog);
    case ControlKind::DropDownList: {
        auto* list = new QComboBox(&dialog);
        list->setEditable(false);
        return list;
    }
    case ControlKind::ProgressBar:
        return new ScaledProgressBar(&dialog);
    case ControlKind::Icon: {
        auto* picture = new QLabel(&dialog);
        picture->setPixmap(icon.pixmap(kIconSize, kIconSize));
        return picture;
    }
    }
    return nullptr;
}

// Kinds not listed never get the focus, even if their template entry carries kTabStop.
bool TakesFocus(ControlKind kind)
{
    switch (kind) {
    case ControlKind::PushButton:
    case ControlKind::CheckBox:
    case ControlKind::Edit:
    case ControlKind::DropDownList:
        return true;
    default:
        return false;
    }
}

QRect Place(const ControlTemplate& control, const DialogUnits& units, const QWidget& widget)
{
    QRect place = units.ToPixels(control.x, control.y, control.w, control.h);
    // An icon control takes the size of its icon; a drop-down list's height is the dropped-down
    // height, the closed box keeps its natural height.
    if (control.kind == ControlKind::Icon) place.setSize(QSize(kIconSize, kIconSize));
    // The size hint follows the font inherited from the dialog, so the dialog's font must be set
    // before any control is placed.
    if (control.kind == ControlKind::DropDownList) place.setHeight(widget.sizeHint().height());
    return place;
}

// Fills a list only where the id matches and the widget is a combo box; items for an id the dialog
// lacks are passed over.
void AddListItems(const DialogTemplate& dialogTemplate, const std::vector<BuiltControl>& built)
{
    for (const ListItemsTemplate& list : dialogTemplate.listItems) {
        for (const BuiltControl& entry : built) {
            auto* box = qobject_cast<QComboBox*>(entry.widget);
            if (entry.control->id != list.id || box == nullptr) continue;
            for (const char* item : list.items) box->addItem(QString::fromUtf8(item));
            // Sorts once, after the last item is in; items added later are not put in order by
            // this.
            if (Has(*entry.control, style::kSorted)) box->model()->sort(0);
            // A combo box selects the first item added to it when empty; this clears that, so the
            // list shows no choice until one is set.
            box->setCurrentIndex(-1);
        }
    }
}
}  // namespace

std::vector<BuiltControl> BuildDialog(const DialogTemplate& dialogTemplate, QDialog& dialog, const QIcon& icon)
{
    const Qt::WindowFlags type = dialogTemplate.ownTaskbarButton ? Qt::Window : Qt::Dialog;
    // CustomizeWindowHint drops the default title bar set, leaving just the parts named here.
    // Changing the flags hides a window already on screen, so this belongs before the dialog is
    // shown.
    dialog.setWindowFlags(type | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
    // Comes before the units and the controls: the units are measured from this font, and the
    // children inherit it.
    dialog.setFont(DialogFont(dialogTemplate));
    const DialogUnits units(dialog.font());
    dialog.setFixedSize(units.ToPixelsX(dialogTemplate.w), units.ToPixelsY(dialogTemplate.h));

    std::vector<BuiltControl> built;
    // The last tab stop made. Each new one is chained after it, so stops A, B and C give the pairs
    // (A, B) and (B, C), and controls between them that are not stops leave the chain unbroken.
    QWidget* previousTabStop = nullptr;
    for (const ControlTemplate& control : dialogTemplate.controls) {
        QWidget* widget = MakeControl(control, dialog, units, icon);
        widget->setProperty(kControlIdProperty, control.id);
        widget->setGeometry(Place(control, units, *widget));
        if (!TakesFocus(control.kind)) {
            widget->setFocusPolicy(Qt::NoFocus);
        } else if (Has(control, style::kTabStop)) {
            widget->setFocusPolicy(Qt::StrongFocus);
            if (previousTabStop != nullptr) QWidget::setTabOrder(previousTabStop, widget);
            previousTabStop = widget;
        } else {
            // Can be typed in or pressed after a click, but the Tab key passes it by.
            widget->setFocusPolicy(Qt::ClickFocus);
        }
        // control refers to the template's own element, not a copy, so its address stays good
        // after the loop.
        built.push_back({&control, widget});
    }
    // Frames stand behind the controls they surround, whatever their template order.
    for (const BuiltControl& entry : built)
        if (entry.control->kind == ControlKind::GroupBox) entry.widget->lower();
    AddListItems(dialogTemplate, built);
    return built;
}

// A widget without the property, such as one BuildDialog did not make, gives kNoControlId just as
// a label does. The widget must not be null.
int ControlId(const QWidget* widget)
{
    const QVariant id = widget->property(kControlIdProperty);
    return id.isValid() ? id.toInt() : kNoControlId;
}
