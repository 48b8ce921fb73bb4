#pragma once

#include <vector>

#include <QIcon>

#include "ui/DialogTemplate.h"

class QDialog;
class QWidget;

struct BuiltControl {
    const ControlTemplate* control;
    QWidget* widget;
};

// Makes the template's window on dialog: caption, font, fixed client size in dialog units,
// frame without minimise and maximise boxes, every control at its place with its styles,
// the lists' initial items, the default button and the tab order of the template. Controls
// carry their id as the property kControlIdProperty. icon is the picture of icon controls.
std::vector<BuiltControl> BuildDialog(const DialogTemplate& dialogTemplate, QDialog& dialog, const QIcon& icon);

inline constexpr const char* kControlIdProperty = "controlId";
// The id a built control carries; kNoControlId for labels and frames.
int ControlId(const QWidget* widget);
