#pragma once

#include <QIcon>

// The program's icon: one 32 x 32 image with 256 colours. The scalable form beside it in
// desktop/ is for the desktop's menus; Qt here draws icons from images only.
QIcon ProgramIcon();
