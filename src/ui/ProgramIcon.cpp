#include "ui/ProgramIcon.h"

// The resources sit in a static library: nothing would pull them into the program unless
// they are asked for by name. Qt's macro has to stand outside every namespace.
static void LoadIconResources() { Q_INIT_RESOURCE(marovinde); }

QIcon ProgramIcon()
{
    static const bool loaded = (LoadIconResources(), true);
    (void)loaded;
    return QIcon(QStringLiteral(":/marovinde/marovinde.png"));
}
