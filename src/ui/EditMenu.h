#pragma once

class QMenu;

// Puts the entries of an edit's standard menu (as Qt's line and text edits build it) into
// the window's language, keeping each entry's shortcut text and what it does.
void TranslateEditMenu(QMenu& menu);
