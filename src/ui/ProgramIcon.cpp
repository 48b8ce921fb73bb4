#include "ui/ProgramIcon.h"

#include <QImage>
#include <QImageReader>
#include <QPixmap>

// The resources sit in a static library: nothing would pull them into the program unless
// they are asked for by name. Qt's macro has to stand outside every namespace.
static void LoadIconResources() { Q_INIT_RESOURCE(marovinde); }

QIcon ProgramIcon()
{
    // Read once, as the PNG it is: a reader left to find the format itself first loads every
    // image format plugin installed, at each start of the program, to ask each of them.
    static const QImage picture = [] {
        LoadIconResources();
        QImageReader reader(QStringLiteral(":/marovinde/marovinde.png"), "png");
        reader.setAutoDetectImageFormat(false);
        return reader.read();
    }();
    return QIcon(QPixmap::fromImage(picture));
}
