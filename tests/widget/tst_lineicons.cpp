// The editor's line icons, drawn with QPainter: pixel for pixel as the SVG
// renderer drew them from their SVG sources (the reference images, rendered
// from those sources with Qt Svg at 1× and 2×), and the arc rule they use.

#include "ui/panels/editorbuttons.h"
#include "ui/panels/lineicons.h"

#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>

using namespace nookling::ui::panels;
using Icon = SquareButton::Icon;

class TestLineIcons : public QObject {
    Q_OBJECT
private slots:
    void matchesTheSvgRendering_data();
    void matchesTheSvgRendering();
    void arcFollowsTheSvgRule_data();
    void arcFollowsTheSvgRule();
};

void TestLineIcons::matchesTheSvgRendering_data() {
    QTest::addColumn<Icon>("icon");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<int>("scale");
    const std::pair<Icon, QString> icons[] = {{Icon::EyeOpen, QStringLiteral("eye-open")},
                                              {Icon::EyeClosed, QStringLiteral("eye-closed")},
                                              {Icon::Power, QStringLiteral("power")}};
    for (const auto &[icon, name] : icons)
        for (int scale : {1, 2})
            QTest::addRow("%s@%dx", qPrintable(name), scale)
                << icon << QStringLiteral(":/lineicons/%1@%2x.png").arg(name).arg(scale) << scale;
}

void TestLineIcons::matchesTheSvgRendering() {
    QFETCH(Icon, icon);
    QFETCH(QString, reference);
    QFETCH(int, scale);
    const QImage expected = QImage(reference).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!expected.isNull());

    const QColor colour(0x25, 0x63, 0xeb);
    QImage drawn(QSize(14, 14) * scale, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    drawn.setDevicePixelRatio(scale);
    {
        QPainter p(&drawn);
        paintLineIcon(p, QRectF(0, 0, 14, 14), icon, colour);
    }
    drawn = drawn.convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(drawn.size(), expected.size());

    // Coverage as the SVG renderer gave it (a level or two for rounding);
    // every covered pixel in the requested colour.
    int worst = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb got = drawn.pixel(x, y);
            worst = std::max(worst, std::abs(qAlpha(got) - qAlpha(expected.pixel(x, y))));
            if (qAlpha(got) >= 128)
                QVERIFY2(std::abs(qRed(got) - colour.red()) <= 2 &&
                             std::abs(qBlue(got) - colour.blue()) <= 2,
                         qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
        }
    QVERIFY2(worst <= 2, qPrintable(QStringLiteral("coverage differs by %1").arg(worst)));
}

void TestLineIcons::arcFollowsTheSvgRule_data() {
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<qreal>("radius");
    QTest::addColumn<bool>("large");
    QTest::addColumn<bool>("clockwise");
    QTest::addColumn<QPointF>("centre");
    QTest::addColumn<QPointF>("through"); // a point the arc passes

    // The power ring: the long way round, under its gap.
    QTest::newRow("large clockwise") << QPointF(18, 6) << QPointF(6, 6) << qreal(10) << true << true
                                     << QPointF(12, 14) << QPointF(12, 24);
    QTest::newRow("small clockwise") << QPointF(18, 6) << QPointF(6, 6) << qreal(10) << false
                                     << true << QPointF(12, -2) << QPointF(12, 8);
    QTest::newRow("small counter-clockwise") << QPointF(18, 6) << QPointF(6, 6) << qreal(10)
                                             << false << false << QPointF(12, 14) << QPointF(12, 4);
    QTest::newRow("large counter-clockwise") << QPointF(18, 6) << QPointF(6, 6) << qreal(10) << true
                                             << false << QPointF(12, -2) << QPointF(12, -12);
    // Too small to reach: grows to half the chord, a half circle.
    QTest::newRow("radius grows") << QPointF(10, 0) << QPointF(-10, 0) << qreal(1) << false << true
                                  << QPointF(0, 0) << QPointF(0, 10);
}

void TestLineIcons::arcFollowsTheSvgRule() {
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(qreal, radius);
    QFETCH(bool, large);
    QFETCH(bool, clockwise);
    QFETCH(QPointF, centre);
    QFETCH(QPointF, through);

    QPainterPath path(from);
    arcTo(path, to, radius, large, clockwise);
    QCOMPARE(path.currentPosition(), to);
    QCOMPARE(path.elementAt(1).type, QPainterPath::CurveToElement); // no line at the start

    const qreal r = QLineF(centre, from).length();
    qreal nearest = 1e9;
    for (int i = 0; i <= 200; ++i) {
        const QPointF p = path.pointAtPercent(i / 200.0);
        QVERIFY2(std::abs(QLineF(centre, p).length() - r) < 0.01,
                 qPrintable(QStringLiteral("off the circle at %1%").arg(i / 2.0)));
        nearest = std::min(nearest, QLineF(p, through).length());
    }
    QVERIFY2(nearest < 0.1, qPrintable(QStringLiteral("passes %1 away").arg(nearest)));
}

QTEST_MAIN(TestLineIcons)
#include "tst_lineicons.moc"
