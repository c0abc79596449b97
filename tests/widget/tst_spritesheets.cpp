/*
 * Checks the three six-frame sprite sheets at each step on their way to the screen. A text pixel
 * map must render to the committed PNG, the built-in copies must match the committed PNG and JSON,
 * and the JSON table must describe the frames and pass the parser. Other tests hold the drawings
 * to their bounds and motion, and feed broken maps and tables that must be refused with a reason.
 * The committed files are found through the NOOKLING_SPRITES_SOURCE environment variable, which
 * has to be set before the run.
 */
#include "assets/sprites/tools/pixelmap.h"
#include "ui/sprites/frametable.h"
#include "ui/sprites/spritelibrary.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace nookling;

namespace {

QString sourceDir() {
    return qEnvironmentVariable("NOOKLING_SPRITES_SOURCE");
}

// A file that cannot be opened reads as empty, so the failure shows up later, for example as a
// frame count of 0 in frameTables().
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Frames lie side by side, 32 pixels apart: frame 5 covers x 160 to 191.
QImage frame(const QImage &sheet, int i) {
    return sheet.copy(32 * i, 0, 32, 32);
}

// Bounding box of the opaque pixels of one frame.
QRect drawnBounds(const QImage &f) {
    // Starts null, and uniting with a null rectangle gives the other one, so the first drawn pixel
    // sets the box. A blank frame returns a null rectangle, which QRect::contains() rejects, so
    // artworkRules() fails on it.
    QRect r;
    for (int y = 0; y < f.height(); ++y)
        for (int x = 0; x < f.width(); ++x)
            if (qAlpha(f.pixel(x, y)) != 0)
                r |= QRect(x, y, 1, 1);
    return r;
}

// Bounding box of the pixels that differ, null when there are none. The loops follow the size of
// a, so b must be at least as large.
QRect differingPixels(const QImage &a, const QImage &b) {
    QRect r;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                r |= QRect(x, y, 1, 1);
    return r;
}

// One fixed format for all sheets, because QImage's equality also compares formats, not just
// pixels.
QImage committed(const QString &name) {
    return QImage(sourceDir() + QLatin1Char('/') + name + QStringLiteral(".png"))
        .convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TestSpriteSheets : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this first and skips the other tests if it fails, so a folder that does not
    // exist gives one message instead of many mismatches.
    void initTestCase() { QVERIFY2(QDir(sourceDir()).exists(), "sprite source folder"); }

    // Rows are file names without their suffix. Their mixed case matters on case-sensitive file
    // systems and in resource paths.
    void sheets_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("idle") << "Cat_idle";
        QTest::newRow("sleep") << "cat-sleeping";
        QTest::newRow("working") << "Cat-working";
    }

    // The committed PNG is exactly what the pixel map renders to, and it is
    // an 8-bit RGBA 192 x 32 image.
    void sheets() {
        QFETCH(QString, name);
        QString why;
        const QImage rendered = sprites::renderPixelMap(
            QString::fromUtf8(readAll(sourceDir() + "/" + name + ".pixels")), &why);
        QVERIFY2(!rendered.isNull(), qPrintable(why));
        QImageReader reader(sourceDir() + "/" + name + ".png");
        // The size and depth are taken before any conversion, since converting to ARGB32 would
        // hide a palette or 24-bit PNG.
        QCOMPARE(reader.size(), QSize(192, 32));
        const QImage png = reader.read();
        QVERIFY(png.hasAlphaChannel());
        QCOMPARE(png.depth(), 32);
        QCOMPARE(png.convertToFormat(QImage::Format_ARGB32),
                 rendered.convertToFormat(QImage::Format_ARGB32));
    }

    // The resources built into the program are the committed files.
    void builtInCopies() {
        QFETCH(QString, name);
        // Asked first, so a library that did not load is reported as that and not as a picture
        // mismatch.
        QVERIFY(SpriteLibraryLoaded());
        QCOMPARE(
            QImage(":/nookling/sprites/" + name + ".png").convertToFormat(QImage::Format_ARGB32),
            committed(name));
        // Compared byte for byte, so even a change of white space in the JSON counts.
        QCOMPARE(readAll(":/nookling/sprites/" + name + ".json"),
                 readAll(sourceDir() + "/" + name + ".json"));
    }
    // Qt Test pairs a test with the slot of the same name plus _data; this one lends it the rows
    // of sheets().
    void builtInCopies_data() { sheets_data(); }

    void artworkRules() {
        const QImage idle = committed("Cat_idle");
        const QImage sleep = committed("cat-sleeping");
        const QImage work = committed("Cat-working");
        for (int i = 0; i < 6; ++i) {
            // The three boxes all end at row 27 (5 + 23, 12 + 16 and 3 + 25 are each 28), so the
            // lowest four rows stay clear in every frame.
            QVERIFY(QRect(6, 5, 21, 23).contains(drawnBounds(frame(idle, i))));
            QVERIFY(QRect(3, 12, 26, 16).contains(drawnBounds(frame(sleep, i))));
            QVERIFY(QRect(0, 3, 32, 25).contains(drawnBounds(frame(work, i))));
        }
        QCOMPARE(drawnBounds(frame(work, 0)).width(), 32); // the laptop reaches the edge
        // Idle and sleep hold just two pictures, played as 0 1 1 1 0 0. After the wrap frame 0
        // follows frames 4 and 5, so each picture stays for three frame lengths.
        for (const QImage *sheet : {&idle, &sleep}) {
            QCOMPARE(frame(*sheet, 4), frame(*sheet, 0));
            QCOMPARE(frame(*sheet, 5), frame(*sheet, 0));
            QCOMPARE(frame(*sheet, 2), frame(*sheet, 1));
            QCOMPARE(frame(*sheet, 3), frame(*sheet, 1));
            QVERIFY(frame(*sheet, 1) != frame(*sheet, 0));
        }
        // Idle breathing: the head and upper body one pixel lower.
        QCOMPARE(drawnBounds(frame(idle, 1)).top(), drawnBounds(frame(idle, 0)).top() + 1);
        // Rows 6 to 17 of frame 1 equal rows 5 to 16 of frame 0: twelve rows moved down by one,
        // with nothing redrawn.
        QCOMPARE(frame(idle, 1).copy(0, 6, 32, 12), frame(idle, 0).copy(0, 5, 32, 12));
        // Sleep breathing stays in the back and tail.
        QVERIFY(QRect(3, 15, 13, 7).contains(differingPixels(frame(sleep, 0), frame(sleep, 1))));
        // Typing: consecutive frames differ only in the paws; frame 5 is frame 0.
        QCOMPARE(frame(work, 5), frame(work, 0));
        for (int i = 0; i < 5; ++i) {
            const QRect d = differingPixels(frame(work, i), frame(work, i + 1));
            // The last pair is let through here and tested on its own after the loop.
            QVERIFY2(!d.isEmpty() || i == 4, qPrintable(QString::number(i)));
            // The paws may change only within x 10 to 18 and y 19 to 24. The empty case needs its
            // own test because contains() is false for a null rectangle.
            QVERIFY(QRect(10, 19, 9, 6).contains(d) || d.isEmpty());
        }
        QVERIFY(!differingPixels(frame(work, 4), frame(work, 5)).isEmpty());
    }

    void frameTables_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("firstFile");
        QTest::addColumn<QString>("lastFile");
        QTest::newRow("idle") << "Cat_idle"
                              << "Cat_idle.png"
                              << "32 0.png"
                              << "32 5.png";
        QTest::newRow("sleep") << "cat-sleeping"
                               << "cat-sleeping.png"
                               << "cat-sleeping 0.aseprite"
                               << "cat-sleeping 5.aseprite";
        QTest::newRow("working") << "Cat-working"
                                 << "Cat-working.png"
                                 << "Sprite-0004-Recovered 0."
                                 << "Sprite-0004-Recovered 5.";
    }
    void frameTables() {
        QFETCH(QString, name);
        QFETCH(QString, image);
        QFETCH(QString, firstFile);
        QFETCH(QString, lastFile);
        const QByteArray json = readAll(sourceDir() + "/" + name + ".json");
        const QJsonObject doc = QJsonDocument::fromJson(json).object();
        const QJsonArray frames = doc["frames"].toArray();
        QCOMPARE(frames.size(), 6);
        QCOMPARE(frames.first()["filename"].toString(), firstFile);
        QCOMPARE(frames.last()["filename"].toString(), lastFile);
        for (int i = 0; i < 6; ++i) {
            const QJsonObject f = frames[i].toObject();
            // Whole objects are compared, so a missing or extra key fails as well as a wrong
            // number. Frame 3, for example, must start at x 96.
            QCOMPARE(f["frame"].toObject(),
                     (QJsonObject{{"x", 32 * i}, {"y", 0}, {"w", 32}, {"h", 32}}));
            // Compared as a JSON value, because toBool() would also give false for a missing key.
            QCOMPARE(f["rotated"], QJsonValue(false));
            QCOMPARE(f["trimmed"], QJsonValue(false));
            QCOMPARE(f["spriteSourceSize"].toObject(),
                     (QJsonObject{{"x", 0}, {"y", 0}, {"w", 32}, {"h", 32}}));
            QCOMPARE(f["sourceSize"].toObject(), (QJsonObject{{"w", 32}, {"h", 32}}));
            QCOMPARE(f["duration"].toInt(), 100);
        }
        const QJsonObject meta = doc["meta"].toObject();
        QCOMPARE(meta["version"].toString(), QStringLiteral("1.3.17.2-x64"));
        QCOMPARE(meta["image"].toString(), image);
        QCOMPARE(meta["format"].toString(), QStringLiteral("RGBA8888"));
        QCOMPARE(meta["size"].toObject(), (QJsonObject{{"w", 192}, {"h", 32}}));
        QCOMPARE(meta["scale"].toString(), QStringLiteral("1"));
        // isArray() is needed as well, since toArray() turns a missing key into an empty array.
        QVERIFY(meta["frameTags"].isArray() && meta["frameTags"].toArray().isEmpty());
        QVERIFY(meta["slices"].isArray() && meta["slices"].toArray().isEmpty());
        const QJsonArray layers = meta["layers"].toArray();
        QCOMPARE(layers.size(), 1);
        QCOMPARE(layers[0]["opacity"].toInt(), 255);
        QCOMPARE(layers[0]["blendMode"].toString(), QStringLiteral("normal"));

        // The same bytes now go through the program's own parser. Frame 3 is checked because its x
        // of 96 shows that the offset is really read.
        const auto table = ui::parseFrameTable(json);
        QVERIFY(table);
        QCOMPARE(table->frames.size(), 6);
        QCOMPARE(table->frames[3].rect, QRect(96, 0, 32, 32));
        QCOMPARE(table->frames[3].durationMs, 100);
    }

    void malformedPixelMapsAreRefused_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("unknown colour") << "palette K 000000\nframe 0\n" + QString(32, 'Z');
        QTest::newRow("short row") << "frame 0\n" + QString(31, '.');
        // Frame 0 is complete here, 32 rows of 32 dots, but the sheet needs six frames.
        QTest::newRow("missing frames") << "frame 0\n" + (QString(32, '.') + "\n").repeated(32);
    }
    void malformedPixelMapsAreRefused() {
        QFETCH(QString, text);
        QString why;
        QVERIFY(sprites::renderPixelMap(text, &why).isNull());
        QVERIFY(!why.isEmpty());
    }

    void malformedFrameTablesAreRefused_data() {
        // The rows wrap their text in QByteArray because a bare literal would be stored as a
        // QString and not fit this column.
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not json") << QByteArray("{");
        QTest::newRow("no frames") << QByteArray("{\"meta\":{}}");
        QTest::newRow("empty frames") << QByteArray("{\"frames\":[]}");
        QTest::newRow("zero size") << QByteArray(
            "{\"frames\":[{\"frame\":{\"x\":0,\"y\":0,\"w\":0,\"h\":32},\"duration\":100}]}");
        QTest::newRow("no duration")
            << QByteArray("{\"frames\":[{\"frame\":{\"x\":0,\"y\":0,\"w\":32,\"h\":32}}]}");
    }
    void malformedFrameTablesAreRefused() {
        QFETCH(QByteArray, json);
        QString why;
        QVERIFY(!ui::parseFrameTable(json, &why));
        QVERIFY(!why.isEmpty());
    }

private:
    // Under plain private, not private slots, so Qt Test does not run it as a test.
    static bool SpriteLibraryLoaded() { return ui::SpriteLibrary::shared().ok(); }
};

QTEST_GUILESS_MAIN(TestSpriteSheets)
#include "tst_spritesheets.moc"
