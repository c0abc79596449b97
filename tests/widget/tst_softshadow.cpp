#include "ui/sprites/softshadow.h"

#include <QPainter>
#include <QTest>
#include <QWidget>

using namespace nookling::ui;

namespace {

// A plain opaque box whose colour can change.
class Box : public QWidget {
public:
    using QWidget::QWidget;
    QColor colour = Qt::white;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), colour); }
};

int alphaAt(const QImage &image, int x, int y) {
    return qAlpha(image.pixel(x, y));
}

} // namespace

class TestSoftShadow : public QObject {
    Q_OBJECT
private slots:
    void spreadsAlphaEvenly_data();
    void spreadsAlphaEvenly();
    void blursOncePerLook();
};

void TestSoftShadow::spreadsAlphaEvenly_data() {
    QTest::addColumn<int>("box");
    QTest::newRow("narrow") << 1;
    QTest::newRow("bubble") << 3;
    QTest::newRow("panel") << 11;
}

// A square far from the edges: the shadow keeps its amount of alpha, stays
// symmetric, reaches no further than three boxes and keeps the full tint
// deep inside.
void TestSoftShadow::spreadsAlphaEvenly() {
    QFETCH(int, box);
    const int side = 24 + 8 * box;
    const int pad = 3 * box + 4;
    QImage source(side + 2 * pad, side + 2 * pad, QImage::Format_ARGB32_Premultiplied);
    source.fill(Qt::transparent);
    QPainter(&source).fillRect(QRect(pad, pad, side, side), Qt::black);
    const QImage shadow = softShadow(source, box, QColor(0, 0, 0, 255));
    QCOMPARE(shadow.size(), source.size());

    qint64 before = 0, after = 0;
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            before += alphaAt(source, x, y);
            after += alphaAt(shadow, x, y);
        }
    QVERIFY2(std::abs(after - before) <= before / 100,
             qPrintable(QStringLiteral("%1 against %2").arg(after).arg(before)));

    const int last = source.width() - 1;
    for (int i = 0; i < source.width(); ++i) {
        QCOMPARE(alphaAt(shadow, i, source.height() / 2),
                 alphaAt(shadow, last - i, source.height() / 2));
        QCOMPARE(alphaAt(shadow, source.width() / 2, i), alphaAt(shadow, i, source.height() / 2));
    }
    const int reach = 3 * box;
    QCOMPARE(alphaAt(shadow, pad - reach - 1, source.height() / 2), 0);
    QVERIFY(alphaAt(shadow, pad - 2 * box, source.height() / 2) > 0);
    QCOMPARE(alphaAt(shadow, source.width() / 2, source.height() / 2), 255);
    // Falls off steadily across the edge.
    for (int x = pad - reach; x < pad + reach; ++x)
        QVERIFY(alphaAt(shadow, x, source.height() / 2) <=
                alphaAt(shadow, x + 1, source.height() / 2));

    // Tinted: a colour at a quarter strength gives a quarter of the alpha.
    const QImage tinted = softShadow(source, box, QColor(255, 0, 0, 64));
    const QRgb centre = tinted.pixel(source.width() / 2, source.height() / 2);
    QCOMPARE(qAlpha(centre), 64);
    QCOMPARE(qRed(centre), 64); // premultiplied
}

// Painting the widget again for a neighbour's sake reuses the blurred
// shadow; a change of what the widget shows blurs once more. The shadow
// lies under the widget, moved by the offset.
void TestSoftShadow::blursOncePerLook() {
    QWidget window;
    window.resize(120, 120);
    auto *box = new Box(&window);
    box->setGeometry(30, 30, 40, 30);
    auto *effect = new SoftShadowEffect(8, QPointF(0, 4), QColor(0, 0, 0, 200), box);
    box->setGraphicsEffect(effect);

    const auto render = [&] {
        QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        window.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const QImage first = render();
    QCOMPARE(effect->blurCount(), 1);
    QCOMPARE(first.pixel(50, 45), QColor(Qt::white).rgba());
    QVERIFY(qAlpha(first.pixel(50, 61)) > 100); // just below the box
    // Moved down by 4 and reaching 9 past its edge: from y = 25 on, fainter above the box.
    QCOMPARE(qAlpha(first.pixel(50, 23)), 0);
    QVERIFY(qAlpha(first.pixel(50, 27)) > 0);
    QVERIFY(qAlpha(first.pixel(50, 27)) < qAlpha(first.pixel(50, 61)));

    QCOMPARE(render(), first);
    QCOMPARE(render(), first);
    QCOMPARE(effect->blurCount(), 1);

    box->colour = Qt::blue;
    box->update();
    const QImage blue = render();
    QCOMPARE(effect->blurCount(), 2);
    QCOMPARE(blue.pixel(50, 45), QColor(Qt::blue).rgba());
}

QTEST_MAIN(TestSoftShadow)
#include "tst_softshadow.moc"
