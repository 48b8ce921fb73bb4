#pragma once

class QFont;
class QString;
class QMessageBox;

// What every box of the window shares: the dialog's font, and a width that leaves a title
// bar room for the whole caption beside the window manager's icon and buttons (a box fitted
// to a short text alone shows its caption as "M…").
void FitBoxToDialog(QMessageBox& box, const QFont& dialogFont);

// The least width FitBoxToDialog gives a box with this caption.
int LeastBoxWidth(const QString& caption, const QFont& dialogFont);
