/*
 * Checks the arithmetic that places an overlay on a monitor, converts between logical and physical
 * pixels, maps the cursor into a window and measures idle time. Each test is table-driven: a _data
 * slot adds rows, and the slot of the same name fetches the columns by name and calls one host
 * function with plain values, so no real screen or input is involved. The cases share one
 * convention: the overlay begins 15 pixels left of its monitor, which is why -15 returns as an
 * applied geometry and as a window position.
 */
#include "host/hostmath.h"

#include <QJsonArray>
#include <QTest>

#include <limits>

using namespace nookling;
using platform::InputTicks;
using platform::Point;
using platform::Rect;

// Lets optional values be used as table columns. The macro must be at global scope, where the
// using declarations above make the short type names visible.
Q_DECLARE_METATYPE(std::optional<Point>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<Rect>)

class TestHostMath : public QObject {
    Q_OBJECT
private slots:
    // The overlay starts 15 pixels further left and is 15 pixels wider, so its right edge still
    // meets the monitor's: -15 + 1935 = 1920. Top and height are unchanged.
    void overlayRect_data() {
        QTest::addColumn<Rect>("monitor");
        QTest::addColumn<Rect>("expected");
        QTest::newRow("1080p") << Rect{0, 0, 1920, 1080} << Rect{-15, 0, 1935, 1080};
        QTest::newRow("1440p") << Rect{0, 0, 2560, 1440} << Rect{-15, 0, 2575, 1440};
        // On another monitor the overlay keeps to that monitor's corner.
        QTest::newRow("second monitor")
            << Rect{1920, 200, 1280, 1024} << Rect{1905, 200, 1295, 1024};
        // The shift also holds for negative origins: -1295 + 1295 = 0, the right edge of a monitor
        // that spans -1280 to 0.
        QTest::newRow("left of the primary")
            << Rect{-1280, 0, 1280, 1024} << Rect{-1295, 0, 1295, 1024};
    }
    void overlayRect() {
        QFETCH(Rect, monitor);
        QFETCH(Rect, expected);
        const Rect r = host::overlayRectForMonitor(monitor);
        QCOMPARE(r.x, expected.x);
        QCOMPARE(r.y, expected.y);
        QCOMPARE(r.width, expected.width);
        QCOMPARE(r.height, expected.height);
    }

    // The desktop's rectangle of a screen Qt names: by name, else by its
    // top-left corner (Qt's sizes are logical, its origins native).
    void physicalMonitor_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("corner");
        QTest::addColumn<std::optional<Rect>>("expected");
        const std::optional<Rect> dp1 = Rect{0, 0, 2560, 1440};
        const std::optional<Rect> dp2 = Rect{2560, 0, 1920, 1080};
        QTest::newRow("same name") << "DP-2" << QPoint(2560, 0) << dp2;
        // The corner belongs to DP-1 but the name to DP-2, so a lookup that tried corners first
        // would return the wrong monitor.
        QTest::newRow("name wins over the corner") << "DP-2" << QPoint(0, 0) << dp2;
        QTest::newRow("other name, same corner") << "M27Q" << QPoint(2560, 0) << dp2;
        QTest::newRow("unnamed, same corner") << "" << QPoint(0, 0) << dp1;
        // The point (100, 0) lies inside DP-1 and still finds nothing: the corner has to be equal,
        // not merely contained.
        QTest::newRow("neither") << "M27Q" << QPoint(100, 0) << std::optional<Rect>();
    }
    void physicalMonitor() {
        QFETCH(QString, name);
        QFETCH(QPoint, corner);
        QFETCH(std::optional<Rect>, expected);
        // The entry passed below is 1280 by 720, the size of neither monitor, so the expected
        // sizes can only come from this list.
        const std::vector<platform::Monitor> monitors{{"DP-1", {0, 0, 2560, 1440}, true},
                                                      {"DP-2", {2560, 0, 1920, 1080}, false}};
        // Logical sizes at scale 1.5.
        const auto got =
            host::physicalMonitor(MonitorEntry{name, QRect(corner, QSize(1280, 720))}, monitors);
        // A failed QCOMPARE leaves the test function, so past this line a found monitor implies an
        // expected one, and dereferencing both is valid.
        QCOMPARE(got.has_value(), expected.has_value());
        if (got) {
            QCOMPARE(got->x, expected->x);
            QCOMPARE(got->width, expected->width);
            QCOMPARE(got->height, expected->height);
        }
    }

    // When the geometry must be applied again: a different monitor size,
    // place or scale; nothing applied yet always does.
    void geometryStale_data() {
        QTest::addColumn<std::optional<Rect>>("applied");
        QTest::addColumn<double>("appliedScale");
        QTest::addColumn<Rect>("monitor");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("stale");
        // This is the overlay's rectangle, not the monitor's: the one that belongs to a 2560 by
        // 1440 monitor at the origin. The check therefore has to derive the overlay for the given
        // monitor before comparing.
        const std::optional<Rect> r1440 = Rect{-15, 0, 2575, 1440};
        QTest::newRow("unchanged") << r1440 << 1.0 << Rect{0, 0, 2560, 1440} << 1.0 << false;
        // Only the place differs: this monitor would need an overlay at x 1905, while the applied
        // one is at -15.
        QTest::newRow("another monitor of the same size")
            << r1440 << 1.0 << Rect{1920, 0, 2560, 1440} << 1.0 << true;
        QTest::newRow("smaller") << r1440 << 1.0 << Rect{0, 0, 1920, 1080} << 1.0 << true;
        QTest::newRow("taller only") << r1440 << 1.0 << Rect{0, 0, 2560, 1600} << 1.0 << true;
        // The rectangle still fits, so the scale alone must be enough to make the geometry stale.
        QTest::newRow("scale") << r1440 << 1.0 << Rect{0, 0, 2560, 1440} << 1.5 << true;
        QTest::newRow("nothing applied")
            << std::optional<Rect>() << 1.0 << Rect{0, 0, 2560, 1440} << 1.0 << true;
    }
    void geometryStale() {
        QFETCH(std::optional<Rect>, applied);
        QFETCH(double, appliedScale);
        QFETCH(Rect, monitor);
        QFETCH(double, scale);
        QFETCH(bool, stale);
        QCOMPARE(host::overlayGeometryStale(applied, appliedScale, monitor, scale), stale);
    }

    // Logical rectangles grow outwards to whole physical pixels.
    void physicalRect_data() {
        QTest::addColumn<QRect>("logical");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("scale 1") << QRect(10, 20, 30, 40) << 1.0 << QRect(10, 20, 30, 40);
        QTest::newRow("scale 2") << QRect(10, 20, 30, 40) << 2.0 << QRect(20, 40, 60, 80);
        // 15 * 1.5 = 22.5 → 22; (15 + 7) * 1.5 = 33 → width 11.
        QTest::newRow("scale 1.5, half pixels")
            << QRect(15, 15, 7, 7) << 1.5 << QRect(22, 22, 11, 11);
        // Left is -3 * 1.25 = -3.75, rounded down to -4; right is 2 * 1.25 = 2.5, rounded up to 3,
        // so the width is 7. Truncating towards zero would give -3 and cut off part of the area.
        // Vertically, 5 * 1.25 = 6.25 grows to 7.
        QTest::newRow("negative x") << QRect(-3, 0, 5, 5) << 1.25 << QRect(-4, 0, 7, 7);
    }
    void physicalRect() {
        QFETCH(QRect, logical);
        QFETCH(double, scale);
        QFETCH(QRect, expected);
        const Rect r = host::physicalRect(logical, scale);
        QCOMPARE(QRect(r.x, r.y, r.width, r.height), expected);
    }

    void cursor_data() {
        QTest::addColumn<std::optional<Point>>("cursor");
        QTest::addColumn<std::optional<Point>>("window");
        QTest::addColumn<std::optional<double>>("scale");
        QTest::addColumn<QJsonArray>("expected");
        const auto none = std::optional<Point>();
        // The window position is subtracted before dividing by the scale: (300 + 15) / 1.5 = 210
        // and 150 / 1.5 = 100.
        QTest::newRow("scale 1.5 at -15,0")
            << std::optional<Point>({300, 150}) << std::optional<Point>({-15, 0})
            << std::optional<double>(1.5) << QJsonArray{210, 100};
        QTest::newRow("scale 1.25 offset 125,250")
            << std::optional<Point>({125, 250}) << std::optional<Point>({0, 0})
            << std::optional<double>(1.25) << QJsonArray{100, 200};
        QTest::newRow("screen origin at scale 1")
            << std::optional<Point>({0, 0}) << std::optional<Point>({-15, 0})
            << std::optional<double>(1.0) << QJsonArray{15, 0};
        QTest::newRow("window corner")
            << std::optional<Point>({-15, 0}) << std::optional<Point>({-15, 0})
            << std::optional<double>(2.0) << QJsonArray{0, 0};
        // Positions outside the window are not clamped: -800 + 15 = -785 stays negative.
        QTest::newRow("monitor to the left")
            << std::optional<Point>({-800, -20}) << std::optional<Point>({-15, 0})
            << std::optional<double>(1.0) << QJsonArray{-785, -20};
        // Without a cursor or a window position there is nothing to subtract, and the result is
        // 0,0 rather than the raw coordinates.
        QTest::newRow("cursor unknown") << none << std::optional<Point>({-15, 0})
                                        << std::optional<double>(1.0) << QJsonArray{0, 0};
        QTest::newRow("window unknown") << std::optional<Point>({10, 10}) << none
                                        << std::optional<double>(1.0) << QJsonArray{0, 0};
        // An unknown scale counts as 1, unlike an unknown position, so the offset comes through
        // undivided.
        QTest::newRow("scale unknown")
            << std::optional<Point>({30, 40}) << std::optional<Point>({0, 0})
            << std::optional<double>() << QJsonArray{30, 40};
        QTest::newRow("scale zero gives null")
            << std::optional<Point>({30, 0}) << std::optional<Point>({0, 0})
            << std::optional<double>(0.0) << QJsonArray{QJsonValue(), QJsonValue()};
    }
    void cursor() {
        QFETCH(std::optional<Point>, cursor);
        QFETCH(std::optional<Point>, window);
        QFETCH(std::optional<double>, scale);
        QFETCH(QJsonArray, expected);
        // 0/0 is NaN and 30/0 infinite: both are written as null.
        QCOMPARE(host::cursorRelativeToWindow(cursor, window, scale).toArray(), expected);
    }

    void idle_data() {
        QTest::addColumn<quint32>("now");
        QTest::addColumn<quint32>("last");
        QTest::addColumn<quint32>("expected");
        QTest::newRow("3 s ago") << 10'000u << 7'000u << 3'000u;
        QTest::newRow("just now") << 5u << 5u << 0u;
        // The last input came 500 ticks before the 32-bit counter wrapped to 0, and now is 500
        // after it. Unsigned subtraction wraps the same way and yields 1000; a signed or wider
        // type would give a huge negative number.
        QTest::newRow("tick wrapped")
            << 500u << std::numeric_limits<quint32>::max() - 499u << 1000u;
        // A last tick of 0 gets no special result: the whole tick count is reported as idle time.
        QTest::newRow("last input unknown") << 123'456u << 0u << 123'456u;
    }
    void idle() {
        QFETCH(quint32, now);
        QFETCH(quint32, last);
        QFETCH(quint32, expected);
        // Both fields are quint32, so swapping them would still compile; the "3 s ago" row would
        // catch it.
        QCOMPARE(host::idleMilliseconds(InputTicks{now, last}), expected);
    }
};

QTEST_GUILESS_MAIN(TestHostMath)
#include "tst_hostmath.moc"
