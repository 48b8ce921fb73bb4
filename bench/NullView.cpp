/*
 * Counts each information box, so BoxCount() can fail the run.
 */
#include "NullView.h"

#include <cstdio>

void NullView::ShowInfo(const std::string& text)
{
    ++m_nBoxes;
    std::fprintf(stderr, "box: %s\n", text.c_str());
}
