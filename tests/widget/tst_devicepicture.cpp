#include "ui/sprites/devicepicture.h"
#include "ui/sprites/spritelibrary.h"

#include <QPainter>
#include <QTest>

#include <functional>

using namespace nookling::ui;

namespace {

using Drawing = std::function<void(QPainter &)>;

// What each caller draws through a picture: a sprite frame scaled without
// smoothing, a soft shadow of faint antialiased shapes under a bordered box,
// and text with a halo.
Drawing drawing(const QString &kind) {
    if (kind == QLatin1String("sprite"))
        return [](QPainter &p) {
            const SpriteStrip *strip = SpriteLibrary::shared().strip(QStringLiteral("working"));
            QVERIFY(strip && !strip->isEmpty());
            p.setRenderHint(QPainter::SmoothPixmapTransform, false);
            p.drawImage(QRectF(10, 34, 64, 64), strip->sheet, strip->frames.at(1));
        };
    if (kind == QLatin1String("bubble"))
        return [](QPainter &p) {
            p.setRenderHint(QPainter::Antialiasing);
            const QRectF box(5, -12, 58, 22);
            p.setPen(Qt::NoPen);
            for (int i = 4; i >= 1; --i) {
                p.setBrush(QColor(0, 0, 0, 6));
                p.drawRoundedRect(box.translated(0, 2).adjusted(-i, -i, i, i), 8 + i, 8 + i);
            }
            p.setPen(QPen(QColor(17, 24, 39, 31), 1));
            p.setBrush(QColor(255, 255, 255, 240));
            p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
        };
    return [](QPainter &p) {
        p.setRenderHint(QPainter::TextAntialiasing);
        QFont font;
        font.setPixelSize(9);
        p.setFont(font);
        p.setPen(QColor(0, 0, 0, 150));
        p.drawText(QPointF(20, 101), QStringLiteral("f0.1 Nook"));
        p.setPen(QColor(255, 255, 255, 230));
        p.drawText(QPointF(20, 100), QStringLiteral("f0.1 Nook"));
    };
}

const QRectF kBounds(-8, -20, 100, 130);

QImage canvas() {
    QImage image(160, 160, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage direct(const QTransform &t, const Drawing &draw) {
    QImage image = canvas();
    QPainter p(&image);
    p.setTransform(t);
    draw(p);
    return image;
}

QImage throughPicture(DevicePicture &picture, const QTransform &t, const Drawing &draw) {
    QImage image = canvas();
    QPainter p(&image);
    p.setTransform(t);
    picture.paint(p, kBounds, draw);
    return image;
}

// The friends' figures: 0.92 about the bottom-left corner of a 92 px tall
// figure, then moved by whole pixels.
QTransform figure(qreal dx, qreal dy) {
    QTransform t;
    t.translate(0, 92);
    t.scale(0.92, 0.92);
    t.translate(0, -92);
    return t * QTransform::fromTranslate(dx, dy);
}

} // namespace

class TestDevicePicture : public QObject {
    Q_OBJECT
private slots:
    void sameAsDirect_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QTransform>("first");
        QTest::addColumn<QTransform>("moved"); // the same but for whole pixels
        for (const char *kind : {"sprite", "bubble", "text"}) {
            QTest::addRow("%s, figure", kind)
                << QString::fromLatin1(kind) << figure(7, 30) << figure(40, 12);
            QTest::addRow("%s, fractional", kind)
                << QString::fromLatin1(kind) << QTransform::fromTranslate(10.3, 20.7)
                << QTransform::fromTranslate(31.3, 2.7);
            QTest::addRow("%s, scaled 1.5", kind)
                << QString::fromLatin1(kind) << QTransform(1.5, 0, 0, 1.5, 2.25, 19.5)
                << QTransform(1.5, 0, 0, 1.5, 5.25, 12.5);
        }
    }
    // The blit gives exactly the pixels of painting directly, where first
    // made and again at another whole-pixel offset (without making it again).
    void sameAsDirect() {
        QFETCH(QString, kind);
        QFETCH(QTransform, first);
        QFETCH(QTransform, moved);
        const Drawing draw = drawing(kind);
        DevicePicture picture;
        QCOMPARE(throughPicture(picture, first, draw), direct(first, draw));
        const qint64 made = picture.image().cacheKey();
        QCOMPARE(throughPicture(picture, moved, draw), direct(moved, draw));
        QCOMPARE(picture.image().cacheKey(), made);
    }

    // Another scale or sub-pixel offset, or a cleared picture, is drawn
    // anew; a stale image would show the old drawing or blur it.
    void madeAgainWhenItMustBe() {
        int calls = 0;
        bool wide = false;
        const Drawing draw = [&](QPainter &p) {
            ++calls;
            p.fillRect(QRectF(0, 0, wide ? 40 : 20, 10), Qt::red);
        };
        DevicePicture picture;
        throughPicture(picture, QTransform::fromTranslate(3, 4), draw);
        throughPicture(picture, QTransform::fromTranslate(9, 1), draw);
        QCOMPARE(calls, 1);
        throughPicture(picture, QTransform::fromTranslate(3.5, 4), draw);
        QCOMPARE(calls, 2);
        throughPicture(picture, QTransform(2, 0, 0, 2, 3.5, 4), draw);
        QCOMPARE(calls, 3);
        wide = true;
        picture.clear();
        const QTransform t = QTransform::fromTranslate(3, 4);
        QCOMPARE(throughPicture(picture, t, draw), direct(t, draw));
        QCOMPARE(calls, 5); // once through the picture, once directly
    }

    // A paint event exposing several rectangles: each is blitted on its own
    // and together they give the pixels of painting directly inside the
    // region, nothing outside it.
    void exposedRegionOfSeveralRects() {
        const QRegion exposed = QRegion(0, 0, 40, 30) + QRegion(30, 60, 50, 25);
        const QTransform t = QTransform::fromTranslate(12, 30);
        for (const char *kind : {"sprite", "bubble", "text"}) {
            const Drawing draw = drawing(QString::fromLatin1(kind));
            QImage expected = canvas();
            {
                QPainter p(&expected);
                p.setClipRegion(exposed);
                p.setTransform(t);
                draw(p);
            }
            DevicePicture picture;
            QImage got = canvas();
            {
                QPainter p(&got);
                p.setClipRegion(exposed);
                p.setTransform(t);
                picture.paint(p, kBounds, draw, exposed.translated(-12, -30));
            }
            QCOMPARE(got, expected);
            QVERIFY(!picture.isEmpty());
        }
    }

    // Rotation has no whole-pixel blit: it is painted directly every time.
    void rotatedPaintsDirectly() {
        int calls = 0;
        const Drawing draw = [&](QPainter &p) {
            ++calls;
            p.fillRect(QRectF(0, 0, 20, 10), Qt::blue);
        };
        QTransform rotated;
        rotated.translate(50, 50);
        rotated.rotate(30);
        DevicePicture picture;
        QCOMPARE(throughPicture(picture, rotated, draw), direct(rotated, draw));
        QVERIFY(picture.isEmpty());
    }
};

QTEST_MAIN(TestDevicePicture)
#include "tst_devicepicture.moc"
