#pragma once

class QWidget;

// A widget that a run repaints again and again is made to paint all of itself, so that a new
// value repaints only that widget and nothing beneath it (frames, the window). Where its style
// leaves pixels unpainted (rounded corners, a see-through groove) the widget first paints the
// window's own background, which is what showed through there before.
void PaintAllOfItself(QWidget& widget);
