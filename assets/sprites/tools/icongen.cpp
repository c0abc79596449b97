// nookling-icongen <sprite sheet> <output dir> <icon name>
// Writes the desktop icons from the first frame of a sprite sheet, laid out as
// the hicolor theme wants them: <N>x<N>/apps/<name>.png and
// scalable/apps/<name>.svg under the output dir.
#include "appicon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

namespace {
constexpr int kFrameSize = 32;
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() != 4) {
        err << "usage: nookling-icongen <sprite sheet> <output dir> <icon name>\n";
        return 2;
    }
    const QImage sheet(args[1]);
    if (sheet.isNull() || sheet.width() < kFrameSize || sheet.height() < kFrameSize) {
        err << args[1] << ": not a sprite sheet\n";
        return 1;
    }
    const QImage frame = sheet.copy(0, 0, kFrameSize, kFrameSize);
    const QDir out(args[2]);
    for (int size : kSizes) {
        const QString dir = QStringLiteral("%1x%1/apps").arg(size);
        const QString path =
            out.filePath(dir + QLatin1Char('/') + args[3] + QStringLiteral(".png"));
        if (!out.mkpath(dir) || !nookling::sprites::appIcon(frame, size).save(path, "PNG")) {
            err << path << ": cannot write\n";
            return 1;
        }
    }
    QFile svg(out.filePath(QStringLiteral("scalable/apps/") + args[3] + QStringLiteral(".svg")));
    if (!out.mkpath(QStringLiteral("scalable/apps")) || !svg.open(QIODevice::WriteOnly) ||
        svg.write(nookling::sprites::appIconSvg(frame).toUtf8()) < 0) {
        err << svg.fileName() << ": cannot write\n";
        return 1;
    }
    return 0;
}
