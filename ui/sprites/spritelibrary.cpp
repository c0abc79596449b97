/*
 * Loads the three cat sheets with their frame tables and hands them out by motion name. Each strip
 * is built by loadStrip(), which parses the table, decodes the image, checks each rectangle
 * against it and turns milliseconds into seconds with the motion's playback factor. A library is
 * either complete or empty with an error text, and that text alone decides ok().
 */
#include "ui/sprites/spritelibrary.h"

#include "ui/sprites/frametable.h"
#include "ui/sprites/spritetiming.h"

#include <QFile>
#include <QSet>

#include <algorithm>

// Resources of a static library must be registered by hand, outside any namespace.
static void initSpriteResources() {
    Q_INIT_RESOURCE(sprites);
}

namespace nookling::ui {

namespace {

// The position in this array ties a motion to its sheet name in kSheets and its strip in m_strips,
// so the three must keep the same order.
const QString kMotions[3] = {QStringLiteral("idle"), QStringLiteral("working"),
                             QStringLiteral("sleep")};
const QString kSheets[3] = {QStringLiteral("Cat_idle"), QStringLiteral("Cat-working"),
                            QStringLiteral("cat-sleeping")};

// On failure the strip may already hold some frames; load() discards it.
bool loadStrip(const QString &dir, int which, SpriteStrip &strip, QString &error) {
    const QString base = dir + QLatin1Char('/') + kSheets[which];
    QFile tableFile(base + QStringLiteral(".json"));
    if (!tableFile.open(QIODevice::ReadOnly)) {
        error = tableFile.fileName() + QStringLiteral(": ") + tableFile.errorString();
        return false;
    }
    QString why;
    const auto table = parseFrameTable(tableFile.readAll(), &why);
    if (!table) {
        error = tableFile.fileName() + QStringLiteral(": ") + why;
        return false;
    }
    QImage sheet(base + QStringLiteral(".png"));
    if (sheet.isNull()) {
        error = base + QStringLiteral(".png: cannot be decoded");
        return false;
    }
    sheet = sheet.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double factor = playbackFactor(kMotions[which]);
    for (const auto &frame : table->frames) {
        // Checked here because the frame table is parsed without knowing the size of the image.
        if (!sheet.rect().contains(frame.rect)) {
            error = base + QStringLiteral(".png: frame outside the sheet");
            return false;
        }
        strip.frames.append(frame.rect);
        strip.durations.append(frameSeconds(frame.durationMs, factor));
    }
    strip.sheet = sheet;
    return true;
}

} // namespace

const SpriteLibrary &SpriteLibrary::shared() {
    static const SpriteLibrary library = [] {
        // Must run before load(), which reads from the resource path. The static's initialiser
        // runs once, even if several threads arrive together.
        initSpriteResources();
        return load(QStringLiteral(":/nookling/sprites"));
    }();
    return library;
}

SpriteLibrary SpriteLibrary::load(const QString &dir) {
    SpriteLibrary library;
    for (int i = 0; i < 3; ++i) {
        if (!loadStrip(dir, i, library.m_strips[i], library.m_error)) {
            // Strips loaded before the failing one are dropped as well, so no motion is left half
            // available.
            library.m_strips = {};
            return library;
        }
    }
    return library;
}

const SpriteStrip *SpriteLibrary::strip(const QString &motion) const {
    if (!ok())
        return nullptr;
    for (int i = 0; i < 3; ++i)
        if (motion == kMotions[i])
            return &m_strips[i];
    return nullptr;
}

QList<QRgb> SpriteLibrary::colours() const {
    QSet<QRgb> seen;
    for (const SpriteStrip &strip : m_strips) {
        // Converted back from premultiplied so that the alpha test and the stored values use plain
        // ARGB. After a failed load the sheets are null and the result is an empty list.
        const QImage image = strip.sheet.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) == 255)
                    seen.insert(image.pixel(x, y));
    }
    QList<QRgb> out(seen.begin(), seen.end());
    // QSet has no defined order; sorting makes the list the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace nookling::ui
