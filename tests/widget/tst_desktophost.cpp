#include "core/hostbridge.h"
#include "host/desktophost.h"
#include "host/desktophostbridge.h"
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
        QCOMPARE(desktop.window()->mask(), QRegion(0, 0, 1, 1));
        const QRegion cat = QRegion(100, 100, 96, 96) + QRegion(80, 60, 150, 40);
        desktop.setDrawnRegion(cat);
        QCOMPARE(desktop.window()->mask(), cat);
        // A compositor appears: the shape goes (re-checked every 2 s).
        fake->composited = true;
        QTRY_VERIFY_WITH_TIMEOUT(!desktop.shapeApplied(), 5000);
        QVERIFY(desktop.window()->mask().isEmpty());
        desktop.setDrawnRegion(QRegion(0, 0, 10, 10));
        QVERIFY(desktop.window()->mask().isEmpty());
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
