/*
 * Tests how the app icon is made from the first frame of the idle cat sheet: the square cut around
 * the drawn pixels, the icon at several sizes, and the SVG form. The crisp and SVG tests work out
 * their expected pixels from iconSquare() and the frame, so they build on what square() checks.
 * The sheet's folder comes from the environment variable NOOKLING_SPRITES_SOURCE, which has to be
 * set for the cat tests.
 */
#include "assets/sprites/tools/appicon.h"

#include <QTest>
#include <QXmlStreamReader>

using namespace nookling::sprites;

namespace {
// The idle sheet's first frame, as the package's icons are drawn from it.
QImage idleFrame() {
    const QImage sheet(QString::fromLocal8Bit(qgetenv("NOOKLING_SPRITES_SOURCE")) +
                       QStringLiteral("/Cat_idle.png"));
    return sheet.copy(0, 0, 32, 32).convertToFormat(QImage::Format_ARGB32);
}

QImage withPixels(int w, int h, const QList<QPoint> &opaque) {
    QImage img(w, h, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it has to be cleared first.
    img.fill(Qt::transparent);
    for (const QPoint &p : opaque)
        img.setPixel(p, qRgb(10, 20, 30));
    return img;
}

// Unites the 1x1 rects of the pixels that are not fully transparent; an image with none gives a
// null rect.
QRect opaqueBounds(const QImage &img) {
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) != 0)
                r |= QRect(x, y, 1, 1);
    return r;
}
} // namespace

class TestAppIcon : public QObject {
    Q_OBJECT
private slots:
    void square_data() {
        QTest::addColumn<QImage>("frame");
        QTest::addColumn<QRect>("square");
        // The pixels span x 2..4 and y 1..5, so 3 by 5. The side becomes 5, and the 2 spare
        // columns are split evenly, which puts the left edge at 1.
        QTest::newRow("taller than wide, centred across")
            << withPixels(8, 8, {{2, 1}, {4, 5}}) << QRect(1, 1, 5, 5);
        // The pixels span 1 by 4. Centring a side of 4 would start at x = -1, so the square moves
        // to 0.
        QTest::newRow("at the left edge: kept inside the frame")
            << withPixels(8, 8, {{0, 0}, {0, 3}}) << QRect(0, 0, 4, 4);
        QTest::newRow("nothing drawn") << withPixels(8, 8, {}) << QRect();
        QTest::newRow("the idle cat") << idleFrame() << QRect(5, 5, 23, 23);
    }
    void square() {
        QFETCH(QImage, frame);
        QFETCH(QRect, square);
        QCOMPARE(iconSquare(frame), square);
    }

    // Whole factors: every icon pixel is the art's pixel it covers, centred.
    void crisp_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("factor");
        // The factor is the icon size divided by the cat's 23 px side, rounded down: 128 / 23
        // gives 5, 256 / 23 gives 11.
        for (auto [size, factor] :
             {std::pair{24, 1}, {32, 1}, {48, 2}, {64, 2}, {128, 5}, {256, 11}})
            QTest::addRow("%d px", size) << size << factor;
    }
    void crisp() {
        QFETCH(int, size);
        QFETCH(int, factor);
        const QImage frame = idleFrame();
        const QRect sq = iconSquare(frame);
        const QImage icon = appIcon(frame, size);
        QCOMPARE(icon.size(), QSize(size, size));
        // At 128 px the art covers 23 * 5 = 115, so it starts at (128 - 115) / 2 = 6 and the odd
        // pixel falls on the far side.
        const int offset = (size - sq.width() * factor) / 2;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const int sx = x - offset, sy = y - offset;
                const bool inside =
                    sx >= 0 && sy >= 0 && sx < sq.width() * factor && sy < sq.height() * factor;
                const QRgb want =
                    inside ? frame.pixel(sq.left() + sx / factor, sq.top() + sy / factor) : 0u;
                // Two fully transparent pixels count as equal whatever their colour bits, so a
                // mismatch needs alpha on at least one side.
                if (icon.pixel(x, y) != want && (qAlpha(want) || qAlpha(icon.pixel(x, y))))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
        }
    }

    // Below the art's own size the cat still fills the icon.
    void small_data() {
        // Both sizes are under 23 px, where no whole factor fits, so only size, height and
        // centring are checked, with a pixel of tolerance.
        QTest::addColumn<int>("size");
        QTest::newRow("16 px") << 16;
        QTest::newRow("22 px") << 22;
    }
    void small() {
        QFETCH(int, size);
        const QImage icon = appIcon(idleFrame(), size);
        QCOMPARE(icon.size(), QSize(size, size));
        const QRect drawn = opaqueBounds(icon);
        QVERIFY2(drawn.height() >= size - 1, qPrintable(QString::number(drawn.height())));
        QVERIFY(qAbs(drawn.center().x() - size / 2) <= 1);
    }

    // The SVG's rects, painted pixel by pixel, are the art itself.
    void svgIsTheArt() {
        const QImage frame = idleFrame();
        const QRect sq = iconSquare(frame);
        QImage painted(sq.size(), QImage::Format_ARGB32);
        painted.fill(Qt::transparent);
        QXmlStreamReader xml(appIconSvg(frame));
        QString viewBox;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const auto a = xml.attributes();
            if (xml.name() == QLatin1String("svg"))
                viewBox = a.value(QLatin1String("viewBox")).toString();
            if (xml.name() != QLatin1String("rect"))
                continue;
            const int x = a.value(QLatin1String("x")).toInt();
            const int y = a.value(QLatin1String("y")).toInt();
            // Skips the '#', reads the rest as hex and adds full alpha, which an RRGGBB colour
            // lacks.
            const QRgb fill =
                0xff000000u | a.value(QLatin1String("fill")).mid(1).toUInt(nullptr, 16);
            // Only x, y and width are read, so each rect is taken as a run one pixel high.
            for (int i = 0; i < a.value(QLatin1String("width")).toInt(); ++i) {
                QVERIFY(qAlpha(painted.pixel(x + i, y)) == 0); // no rect overlaps another
                painted.setPixel(x + i, y, fill);
            }
        }
        // The loop also stops at a parse error, so this tells a finished document from a broken
        // one.
        QVERIFY(!xml.hasError());
        QCOMPARE(viewBox, QStringLiteral("0 0 23 23"));
        // Pixels no rect covered are still transparent here, so a missing rect shows up too.
        QCOMPARE(painted, frame.copy(sq));
    }
};

QTEST_GUILESS_MAIN(TestAppIcon)
#include "tst_appicon.moc"
