// nookling-spritegen <source dir> <output dir>
// Renders every "<name>.pixels" pixel map of the source dir into "<name>.png".
#include "pixelmap.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

// Exits with 2 on wrong usage and 1 on a failure. The first failure ends the run, and images
// written before it stay on disk.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() != 3) {
        err << "usage: nookling-spritegen <source dir> <output dir>\n";
        return 2;
    }
    const QDir source(args[1]);
    const QDir output(args[2]);
    // Sorting by name fixes the order of the work, so the same bad map is reported first each
    // time.
    const QStringList maps =
        source.entryList({QStringLiteral("*.pixels")}, QDir::Files, QDir::Name);
    if (maps.isEmpty()) {
        err << "no pixel maps in " << source.path() << "\n";
        return 1;
    }
    for (const QString &name : maps) {
        QFile file(source.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            err << name << ": cannot read\n";
            return 1;
        }
        QString why;
        // A null image is the sign of a malformed map, and `why` then holds the reason.
        const QImage sheet =
            nookling::sprites::renderPixelMap(QString::fromUtf8(file.readAll()), &why);
        if (sheet.isNull()) {
            err << name << ": " << why << "\n";
            return 1;
        }
        // ".pixels" is 7 characters long, so "cat.pixels" becomes "cat.png".
        const QString png = output.filePath(name.chopped(7) + QStringLiteral(".png"));
        if (!sheet.save(png, "PNG")) {
            err << png << ": cannot write\n";
            return 1;
        }
    }
    return 0;
}
