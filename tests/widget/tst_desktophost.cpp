#include "core/hostbridge.h"
#include "host/desktophost.h"
#include "host/desktophostbridge.h"
#include "host/inputregion.h"
#include "host/overlaywindow.h"
#include "host/trayicon.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QMenu>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace nookling;

namespace {

// Records what the host asks of the desktop.
class FakePlatform : public platform::Platform {
public:
    std::optional<platform::Rect> monitor = platform::Rect{0, 0, 2560, 1440};
    bool registerOk = true;
    bool sizeOk = true;
    QStringList calls;

    std::optional<platform::Point> cursorPosition() override { return platform::Point{300, 150}; }
    std::optional<platform::Rect> windowRect(platform::WindowId) override {
        return platform::Rect{-15, 0, 2575, 1440};
    }
    std::optional<platform::Rect> monitorRect(platform::WindowId) override { return monitor; }
    // Named monitors; none by default (the nearest monitor decides then).
    std::vector<platform::Monitor> monitorList;
    std::vector<platform::Monitor> monitors() override { return monitorList; }
    QList<platform::WindowId> sizedWindows;
    bool setWindowSize(platform::WindowId id, std::int32_t w, std::int32_t h) override {
        sizedWindows << id;
        calls << QStringLiteral("size %1x%2").arg(w).arg(h);
        return sizeOk;
    }
    bool setWindowPosition(platform::WindowId, std::int32_t x, std::int32_t y) override {
        calls << QStringLiteral("move %1,%2").arg(x).arg(y);
        return true;
    }
    platform::InputTicks inputTicks() override { return {5000, 2000}; }
    bool registerUrlScheme(const platform::SchemeRegistration &reg, std::string &error) override {
        calls << QStringLiteral("register %1 %2")
                     .arg(QString::fromStdString(reg.scheme),
                          QString::fromStdString(reg.identifier));
        if (!registerOk)
            error = "registry not writable";
        return registerOk;
    }
    bool composited = true;
    bool compositorActive() override { return composited; }

    bool fullscreen = false;
    int fullscreenQueries = 0;
    QStringList keepAbove;
    bool activeWindowFullscreen(platform::WindowId) override {
        ++fullscreenQueries;
        return fullscreen;
    }
    bool setKeepAbove(platform::WindowId, bool above) override {
        keepAbove << (above ? QStringLiteral("above") : QStringLiteral("below"));
        return true;
    }
    bool autostart = false;
    bool setStartAtLogin(const platform::AutostartEntry &, bool enabled, std::string &) override {
        autostart = enabled;
        return true;
    }
    bool startAtLogin(const platform::AutostartEntry &) override { return autostart; }
    // Like a desktop without input regions unless a test says otherwise.
    bool inputRegions = false;
    QList<QRect> inputRects;
    int inputRegionCalls = 0;
    bool setInputRegion(platform::WindowId, const std::vector<platform::Rect> &rects) override {
        ++inputRegionCalls;
        inputRects.clear();
        for (const auto &r : rects)
            inputRects << QRect(r.x, r.y, r.width, r.height);
        return inputRegions;
    }
};

struct Events {
    QStringList names;
    QList<QJsonValue> payloads;
};

} // namespace

class TestDesktopHost : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_runtime;

    std::unique_ptr<host::DesktopHost> startHost(FakePlatform *&fake, QStringList args,
                                                 std::optional<int> &exitCode,
                                                 QTemporaryDir &profile) {
        auto platform = std::make_unique<FakePlatform>();
        fake = platform.get();
        auto desktop = std::make_unique<host::DesktopHost>(std::move(platform), profile.path());
        exitCode = desktop->start(args, "/", {});
        return desktop;
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
    }

    void startUpAppliesGeometryAndRegistersScheme() {
        QTemporaryDir profile;
        FakePlatform *fake = nullptr;
        std::optional<int> exitCode;
        auto desktop = startHost(fake, {"nookling"}, exitCode, profile);
        QVERIFY(!exitCode.has_value());
        QCOMPARE(fake->calls, (QStringList{"register nookling com.nookling.app", "size 2575x1440",
                                           "move -15,0"}));
        QVERIFY(desktop->window()->isVisible());
        QCOMPARE(desktop->window()->windowTitle(), QStringLiteral("Nookling"));
        QVERIFY(desktop->window()->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(desktop->window()->windowFlags() & Qt::FramelessWindowHint);
        // Host commands through the bridge.
        QCOMPARE(desktop->bridge()->getLastInputTime().value_or(0), 3000u);
    }

    void failuresEndStartUp_data() {
        QTest::addColumn<bool>("registerOk");
        QTest::addColumn<bool>("sizeOk");
        QTest::addColumn<QString>("expectedText");
        QTest::newRow("scheme registration") << false << true << "registry not writable";
        QTest::newRow("window size") << true << false << QStringLiteral("창 크기 설정 실패");
    }
    void failuresEndStartUp() {
        QFETCH(bool, registerOk);
        QFETCH(bool, sizeOk);
        QFETCH(QString, expectedText);
        QTemporaryDir profile;
        auto platform = std::make_unique<FakePlatform>();
        platform->registerOk = registerOk;
        platform->sizeOk = sizeOk;
        host::DesktopHost desktop(std::move(platform), profile.path());
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QRegularExpression::escape(expectedText)));
        const auto exitCode = desktop.start({"nookling"}, "/", {});
        QVERIFY(exitCode.has_value());
        QVERIFY(*exitCode != 0);
    }

    void guardThatCannotListenEndsStartUp() {
        // The hand-over socket lives in the temp folder: a "folder" that is
        // a plain file makes listening fail while the lock itself is free.
        QTemporaryDir profile;
        const QString notAFolder = profile.filePath(QStringLiteral("not-a-folder"));
        QFile file(notAFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QByteArray savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", notAFolder.toUtf8());
        auto platform = std::make_unique<FakePlatform>();
        FakePlatform *fake = platform.get();
        host::DesktopHost desktop(std::move(platform), profile.path());
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral(
                                 "^앱 실행 중 오류가 발생했습니다: single-instance guard cannot "
                                 "listen")));
        const auto exitCode = desktop.start({"nookling"}, "/", {});
        qputenv("TMPDIR", savedTmp);
        QCOMPARE(exitCode, std::optional<int>(1));
        QVERIFY(!desktop.window()); // nothing was shown
        QVERIFY(fake->calls.isEmpty());
        // The lock was let go: the next start is the primary instance.
        FakePlatform *next = nullptr;
        std::optional<int> nextExit;
        auto again = startHost(next, {"nookling"}, nextExit, profile);
        QVERIFY(!nextExit.has_value());
    }

    void noMonitorKeepsConfiguredGeometry() {
        QTemporaryDir profile;
        auto platform = std::make_unique<FakePlatform>();
        platform->monitor.reset();
        FakePlatform *fake = platform.get();
        host::DesktopHost desktop(std::move(platform), profile.path());
        QVERIFY(!desktop.start({"nookling"}, "/", {}).has_value());
        QCOMPARE(fake->calls, QStringList{"register nookling com.nookling.app"});
        QCOMPARE(desktop.window()->geometry(), host::OverlayWindow::kConfiguredGeometry);
    }

    void trayChoices_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("startHidden");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("shown");
        QTest::newRow("edit_status")
            << "edit_status" << true << QStringList{"tray-restore-visibility", "tray-open-editor"}
            << true;
        QTest::newRow("toggle_visibility")
            << "toggle_visibility" << true << QStringList{"tray-toggle-visibility"} << true;
        QTest::newRow("settings") << "settings" << true << QStringList{"tray-open-settings"}
                                  << true;
        QTest::newRow("unknown id") << "bogus" << true << QStringList{} << false;
    }
    void trayChoices() {
        QFETCH(QString, id);
        QFETCH(bool, startHidden);
        QFETCH(QStringList, events);
        QFETCH(bool, shown);
        QTemporaryDir profile;
        FakePlatform *fake = nullptr;
        std::optional<int> exitCode;
        auto desktop = startHost(fake, {"nookling"}, exitCode, profile);
        QVERIFY(!exitCode);
        if (startHidden)
            desktop->window()->close(); // Alt+F4: hidden, not destroyed
        QVERIFY(!desktop->window()->isVisible());
        QStringList seen;
        connect(desktop->bridge(), &HostBridge::hostEvent, this,
                [&](const QString &name, const QJsonValue &payload) {
                    QVERIFY(payload.isNull() || payload.isUndefined());
                    seen << name;
                });
        desktop->handleTrayChoice(id);
        QCOMPARE(seen, events);
        QCOMPARE(desktop->window()->isVisible(), shown);
    }

    // Qt may re-create the native window behind our back; what the program
    // last set must come back after every show, on the new window.
    void reshowReappliesNativeState_data() {
        QTest::addColumn<bool>("recreate");
        QTest::newRow("same native window") << false;
        QTest::newRow("re-created native window") << true;
    }
    void reshowReappliesNativeState() {
        QFETCH(bool, recreate);
        QTemporaryDir profile;
        FakePlatform *fake = nullptr;
        std::optional<int> exitCode;
        auto desktop = startHost(fake, {"nookling"}, exitCode, profile);
        QVERIFY(!exitCode);
        host::OverlayWindow *window = desktop->window();
        host::DesktopHostBridge *bridge = desktop->bridge();
        QVERIFY(bridge->setIgnoreCursorEvents(true));
        QVERIFY(bridge->setAlwaysOnTop(false));
        window->close();
        const platform::WindowId before = bridge->windowId();
        if (recreate)
            window->windowHandle()->destroy(); // the next show makes a new one
        fake->calls.clear();
        fake->sizedWindows.clear();
        desktop->handleTrayChoice("edit_status");
        QTRY_VERIFY(fake->calls.contains(QStringLiteral("size 2575x1440")));
        QVERIFY(fake->calls.contains(QStringLiteral("move -15,0")));
        const platform::WindowId live = platform::WindowId(window->windowHandle()->winId());
        QCOMPARE(bridge->windowId(), live);
        QCOMPARE(fake->sizedWindows.last(), live);
        QCOMPARE(live != before, recreate);
        const Qt::WindowFlags flags = window->windowHandle()->flags();
        QVERIFY(flags.testFlag(Qt::WindowTransparentForInput));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint)); // "edit_status" puts it on top
        // A re-creation starts from the widget's flags: they agree.
        QVERIFY(window->windowFlags().testFlag(Qt::WindowTransparentForInput));
    }

    void shapeFollowsCompositor() {
        QTemporaryDir profile;
        auto platform = std::make_unique<FakePlatform>();
        platform->composited = false;
        FakePlatform *fake = platform.get();
        host::DesktopHost desktop(std::move(platform), profile.path());
        QVERIFY(!desktop.start({"nookling"}, "/", {}).has_value());
        // Nothing drawn yet: the window shows no pixel of the screen.
        QVERIFY(desktop.shapeApplied());
        QWindow *native = desktop.window()->windowHandle();
        QVERIFY(native);
        QCOMPARE(native->mask(), QRegion(0, 0, 1, 1));
        const QRegion cat = QRegion(100, 100, 96, 96) + QRegion(80, 60, 150, 40);
        desktop.setDrawnRegion(cat);
        QCOMPARE(native->mask(), cat);
        // Only the native window is shaped: a widget mask would clip every
        // repaint to the (pixel-exact) shape.
        QVERIFY(desktop.window()->mask().isEmpty());
        // A compositor appears: the shape goes (re-checked every second).
        fake->composited = true;
        QTRY_VERIFY_WITH_TIMEOUT(!desktop.shapeApplied(), 5000);
        QVERIFY(native->mask().isEmpty());
        desktop.setDrawnRegion(QRegion(0, 0, 10, 10));
        QVERIFY(native->mask().isEmpty());
    }

    // The monitor changed under the window (a new resolution, a dock, a
    // projector): the next check applies the set-up geometry again, once.
    void monitorChangeReappliesGeometry_data() {
        QTest::addColumn<QRect>("monitor");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("same monitor") << QRect(0, 0, 2560, 1440) << QStringList{};
        QTest::newRow("smaller") << QRect(0, 0, 1920, 1080)
                                 << QStringList{"size 1935x1080", "move -15,0"};
        // The overlay follows the monitor to its own corner.
        QTest::newRow("another monitor, elsewhere")
            << QRect(2560, 0, 1280, 1024) << QStringList{"size 1295x1024", "move 2545,0"};
    }
    void monitorChangeReappliesGeometry() {
        QFETCH(QRect, monitor);
        QFETCH(QStringList, calls);
        QTemporaryDir profile;
        FakePlatform *fake = nullptr;
        std::optional<int> exitCode;
        auto desktop = startHost(fake, {"nookling"}, exitCode, profile);
        QVERIFY(!exitCode);
        fake->calls.clear();
        fake->monitor = platform::Rect{monitor.x(), monitor.y(), monitor.width(), monitor.height()};
        desktop->checkDesktop();
        QCOMPARE(fake->calls, calls);
        fake->calls.clear();
        desktop->checkDesktop();
        QCOMPARE(fake->calls, QStringList{});
    }

    // The monitor the user chose, by name: covered while connected; when it
    // goes the overlay covers the primary, and it returns with the monitor.
    void chosenMonitorIsFollowed() {
        QTemporaryDir profile;
        FakePlatform *fake = nullptr;
        std::optional<int> exitCode;
        // The desktop names its monitors by display device, Qt by model
        // (as on Windows): the two meet at the monitors' corners.
        const platform::Monitor a{"\\\\.\\DISPLAY1", {0, 0, 1280, 720}, true};
        const platform::Monitor b{"\\\\.\\DISPLAY2", {1280, 0, 1600, 900}, false};
        auto platform = std::make_unique<FakePlatform>();
        fake = platform.get();
        fake->monitorList = {b, a}; // the primary is not the first listed
        host::DesktopHost desktop(std::move(platform), profile.path());
        // Qt's screens, as the settings panel lists them, go and come with the
        // desktop's monitors.
        desktop.setScreenSource([&] {
            MonitorList list{{}, QStringLiteral("A")};
            for (const platform::Monitor &m : fake->monitorList)
                list.monitors << MonitorEntry{m.rect.x == 0 ? QStringLiteral("A")
                                                            : QStringLiteral("B"),
                                              QRect(m.rect.x, m.rect.y, 1, 1)};
            return list;
        });
        QVERIFY(!desktop
                     .start({"nookling"}, "/",
                            [](host::OverlayWindow &, host::DesktopHostBridge &bridge) {
                                bridge.setPreferredMonitor(QString());
                            })
                     .has_value());
        QCOMPARE(fake->calls.mid(1), (QStringList{"size 1295x720", "move -15,0"}));

        QCoreApplication::processEvents(); // the native state applied again after the show
        fake->calls.clear();
        desktop.bridge()->setPreferredMonitor(QStringLiteral("B"));
        // Applied by the next check, without waiting for the second's poll.
        QTRY_COMPARE_WITH_TIMEOUT(fake->calls, (QStringList{"size 1615x900", "move 1265,0"}), 500);

        fake->calls.clear();
        fake->monitorList = {a};
        desktop.checkDesktop();
        QCOMPARE(fake->calls, (QStringList{"size 1295x720", "move -15,0"}));

        fake->calls.clear();
        fake->monitorList = {a, b};
        desktop.checkDesktop();
        QCOMPARE(fake->calls, (QStringList{"size 1615x900", "move 1265,0"}));
        fake->calls.clear();
        desktop.checkDesktop();
        QCOMPARE(fake->calls, QStringList{});
    }

    // While a full-screen application is active the window steps out of
    // always-on-top and back when it ends, unless the user keeps the window
    // off the top or turned the setting off.
    void fullscreenStepsBack_data() {
        QTest::addColumn<bool>("userOnTop");
        QTest::addColumn<bool>("hide");
        QTest::addColumn<QStringList>("during");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("on top, setting on")
            << true << true << QStringList{"below"} << QStringList{"below", "above"};
        QTest::newRow("on top, setting off") << true << false << QStringList{} << QStringList{};
        QTest::newRow("user took it off the top")
            << false << true << QStringList{} << QStringList{};
    }
    void fullscreenStepsBack() {
        QFETCH(bool, userOnTop);
        QFETCH(bool, hide);
        QFETCH(QStringList, during);
        QFETCH(QStringList, after);
        QTemporaryDir profile;
        FakePlatform *fake = nullptr;
        std::optional<int> exitCode;
        auto desktop = startHost(fake, {"nookling"}, exitCode, profile);
        QVERIFY(!exitCode);
        host::DesktopHostBridge *bridge = desktop->bridge();
        QVERIFY(bridge->setAlwaysOnTop(userOnTop));
        bridge->setHideBehindFullscreen(hide);
        fake->fullscreen = true;
        desktop->checkDesktop();
        QCOMPARE(fake->keepAbove, during);
        // Nothing to watch for: the desktop is not even asked.
        QCOMPARE(fake->fullscreenQueries > 0, userOnTop && hide);
        desktop->checkDesktop(); // still full-screen: nothing new
        QCOMPARE(fake->keepAbove, during);
        fake->fullscreen = false;
        desktop->checkDesktop();
        QCOMPARE(fake->keepAbove, after);
    }

    // Turned back on top by the user, or shown again, while the full-screen
    // application runs: the window's own flag puts it on top, so it steps
    // back again.
    void fullscreenStepBackSurvivesOnTopAndReshow() {
        QTemporaryDir profile;
        FakePlatform *fake = nullptr;
        std::optional<int> exitCode;
        auto desktop = startHost(fake, {"nookling"}, exitCode, profile);
        QVERIFY(!exitCode);
        host::DesktopHostBridge *bridge = desktop->bridge();
        fake->fullscreen = true;
        desktop->checkDesktop();
        QCOMPARE(fake->keepAbove, QStringList{"below"});
        QVERIFY(bridge->setAlwaysOnTop(false)); // the user: nothing more from us
        QCOMPARE(fake->keepAbove, QStringList{"below"});
        QVERIFY(!bridge->steppedBack());
        QVERIFY(bridge->setAlwaysOnTop(true));
        QCOMPARE(fake->keepAbove, (QStringList{"below", "below"}));
        desktop->window()->close();
        desktop->handleTrayChoice("settings");
        QTRY_COMPARE(fake->keepAbove, (QStringList{"below", "below", "below"}));
        fake->fullscreen = false;
        desktop->checkDesktop();
        QCOMPARE(fake->keepAbove.last(), QStringLiteral("above"));
    }

    // What the click-through hit-test calls interactive, as one region:
    // marked widgets, their children, masks, the upper sibling winning,
    // hidden and mouse-transparent widgets left out.
    void interactiveRegionMirrorsHitTest() {
        QWidget root;
        root.resize(400, 300);
        const auto child = [](QWidget *parent, QRect geometry, const char *region) {
            auto *w = new QWidget(parent);
            w->setGeometry(geometry);
            if (region)
                w->setProperty("nooklingRegion", QString::fromLatin1(region));
            return w;
        };
        child(&root, QRect(10, 10, 50, 50), "avatar");
        // A full-window container whose mask covers its cats only.
        QWidget *layer = child(&root, QRect(0, 0, 400, 300), nullptr);
        layer->setMask(QRegion(100, 0, 100, 100));
        child(layer, QRect(100, 0, 50, 50), "friend-avatars-layer");
        child(layer, QRect(150, 0, 50, 50), nullptr);     // unmarked: not interactive
        child(layer, QRect(100, 200, 50, 50), "outside"); // outside the mask
        child(&root, QRect(20, 20, 10, 10), nullptr);     // unmarked, above the cat
        QWidget *hidden = child(&root, QRect(300, 200, 20, 20), "hidden");
        hidden->hide();
        QWidget *glass = child(&root, QRect(300, 100, 20, 20), "glass");
        glass->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A marked panel: everything inside it counts, its children too.
        QWidget *panel = child(&root, QRect(250, 10, 100, 60), "settings-panel");
        child(panel, QRect(10, 10, 20, 20), nullptr);
        // A marked widget's masked-out part is not interactive.
        QWidget *round = child(&root, QRect(0, 200, 40, 40), "bubble");
        round->setMask(QRegion(0, 0, 20, 40));

        const QRegion expected = (QRegion(10, 10, 50, 50) - QRegion(20, 20, 10, 10)) +
                                 QRegion(100, 0, 50, 50) + QRegion(250, 10, 100, 60) +
                                 QRegion(0, 200, 20, 40);
        QCOMPARE(host::interactiveRegion(&root), expected);
    }

    // With input regions the region alone decides where clicks stop: it
    // follows what the interface marks, and the click-through controller's
    // all-or-nothing flag no longer reaches the window. Without them the
    // flag does the work, as before.
    void inputRegionReplacesIgnoreFlag_data() {
        QTest::addColumn<bool>("supported");
        QTest::newRow("desktop with input regions") << true;
        QTest::newRow("desktop without") << false;
    }
    void inputRegionReplacesIgnoreFlag() {
        QFETCH(bool, supported);
        QTemporaryDir profile;
        auto platform = std::make_unique<FakePlatform>();
        platform->inputRegions = supported;
        FakePlatform *fake = platform.get();
        host::DesktopHost desktop(std::move(platform), profile.path());
        QVERIFY(!desktop.start({"nookling"}, "/", {}).has_value());
        host::DesktopHostBridge *bridge = desktop.bridge();
        QVERIFY(bridge->setIgnoreCursorEvents(true));
        auto *cat = new QWidget(desktop.window());
        cat->setGeometry(100, 100, 96, 96);
        cat->setProperty("nooklingRegion", QStringLiteral("avatar"));
        cat->show();
        desktop.setDrawnRegion(QRegion(100, 100, 96, 96));
        QTRY_VERIFY(fake->inputRegionCalls > 0);
        QCOMPARE(bridge->exactInput(), supported);
        const double dpr = desktop.window()->windowHandle()->devicePixelRatio();
        QCOMPARE(fake->inputRects,
                 (QList<QRect>{QRectF(100 * dpr, 100 * dpr, 96 * dpr, 96 * dpr).toAlignedRect()}));
        QCOMPARE(desktop.window()->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput),
                 !supported);
        QVERIFY(bridge->setIgnoreCursorEvents(true));
        QCOMPARE(desktop.window()->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput),
                 !supported);
        if (!supported) {
            // Asked once; a desktop without regions is not asked again.
            desktop.setDrawnRegion(QRegion(0, 0, 5, 5));
            QTest::qWait(20);
            QCOMPARE(fake->inputRegionCalls, 1);
            return;
        }
        cat->move(300, 200);
        desktop.setDrawnRegion(QRegion(300, 200, 96, 96));
        QTRY_COMPARE(
            fake->inputRects,
            (QList<QRect>{QRectF(300 * dpr, 200 * dpr, 96 * dpr, 96 * dpr).toAlignedRect()}));
    }

    void trayMenuEntries() {
        QTemporaryDir profile;
        FakePlatform *fake = nullptr;
        std::optional<int> exitCode;
        auto desktop = startHost(fake, {"nookling"}, exitCode, profile);
        QStringList labels;
        for (const auto &e : host::TrayIcon::entries())
            labels << e.label;
        QCOMPARE(labels,
                 (QStringList{QStringLiteral("상태 편집..."), QStringLiteral("가시/비가시 전환"),
                              "Settings...", QStringLiteral("종료")}));
    }

    // A menu the shell's own foreground change closes straight after the tray
    // click is shown again (a few times at most); a close by the user (while
    // we are in front, or later) stands.
    void trayMenuReopensAfterTheShellsDeactivation_data() {
        QTest::addColumn<qint64>("sinceClickMs");
        QTest::addColumn<int>("shownAgain");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("reopen");
        const int most = host::TrayIcon::kMaxShownAgain;
        QTest::newRow("closed at once by the shell") << qint64(20) << 0 << false << true;
        QTest::newRow("closed again by the shell") << qint64(60) << 1 << false << true;
        QTest::newRow("not for ever") << qint64(60) << most << false << false;
        QTest::newRow("Escape while in front") << qint64(20) << 0 << true << false;
        QTest::newRow("clicked into another program")
            << host::TrayIcon::kMenuSettleMs << 0 << false << false;
        QTest::newRow("no click") << qint64(-1) << 0 << false << false;
    }
    void trayMenuReopensAfterTheShellsDeactivation() {
        QFETCH(qint64, sinceClickMs);
        QFETCH(int, shownAgain);
        QFETCH(bool, active);
        QFETCH(bool, reopen);
        QCOMPARE(host::TrayIcon::shouldReopenMenu(sinceClickMs, shownAgain, active), reopen);
    }

    void secondLaunchLinks() {
        QTemporaryDir profile;
        FakePlatform *fake = nullptr;
        std::optional<int> exitCode;
        // A link among our own start-up arguments is recorded but goes out
        // before anyone listens.
        auto desktop =
            startHost(fake, {"nookling", "nookling://auth/callback#boot=1"}, exitCode, profile);
        QCOMPARE(desktop->currentLink(), QStringLiteral("nookling://auth/callback#boot=1"));
        QSignalSpy spy(desktop->bridge(), &HostBridge::hostEvent);
        desktop->window()->close();
        desktop->handleSecondLaunch({"nookling", "NOOKLING://auth/callback#a=1"});
        desktop->handleSecondLaunch({"nookling", "nookling://auth/callback#a=2", "extra"});
        desktop->handleSecondLaunch({"nookling", "nookling://auth/callback#a=3"});
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("deep-link://new-url"));
        QCOMPARE(spy.at(0).at(1).toJsonValue().toArray(),
                 QJsonArray{"nookling://auth/callback#a=1"});
        QCOMPARE(spy.at(1).at(1).toJsonValue().toArray(),
                 QJsonArray{"nookling://auth/callback#a=3"});
        QVERIFY(desktop->window()->isVisible());
    }

    void quitEndsEventLoopWithZero() {
        QTemporaryDir profile;
        FakePlatform *fake = nullptr;
        std::optional<int> exitCode;
        auto desktop = startHost(fake, {"nookling"}, exitCode, profile);
        desktop->window()->close(); // also works while hidden
        QTimer::singleShot(0, desktop.get(), [&] { desktop->handleTrayChoice("quit"); });
        QCOMPARE(QApplication::exec(), 0);
        QTimer::singleShot(0, desktop.get(), [&] { desktop->bridge()->quitApp(); });
        QCOMPARE(QApplication::exec(), 0);
    }
};

QTEST_MAIN(TestDesktopHost)
#include "tst_desktophost.moc"
