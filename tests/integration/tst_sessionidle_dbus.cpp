// The session's idle services over a real session bus (a private
// dbus-daemon): the names, paths and reply types GNOME and KDE use, a
// refusal, a service that hangs, and the order a Wayland session asks in.

#include "host/platform/sessionidle/dbusidle.h"
#include "host/platform/sessionidle/sessionidle.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace nookling::platform::idle;

// What the fakes answer, set by the test between questions.
struct Answers {
    // The test thread writes these while the slots read them on the service thread, hence the
    // atomics. This one is 64 bits wide, so a test can go past the 32-bit range the sources
    // return.
    std::atomic<qulonglong> mutterMs{0};
    std::atomic<uint> screenSaverMs{0};
    std::atomic<bool> screenSaverRefuses{false};
    std::atomic<int> screenSaverStallMs{0};
};

// QtDBus takes the interface name from Q_CLASSINFO and the reply's wire type from the slot's
// return type: qulonglong goes out as a 64-bit unsigned integer here, uint as a 32-bit one in
// FakeScreenSaver.
class FakeMutter : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")
public:
    explicit FakeMutter(Answers &a) : m_a(a) {}
public slots:
    qulonglong GetIdletime() { return m_a.mutterMs; }

private:
    Answers &m_a;
};

class FakeScreenSaver : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit FakeScreenSaver(Answers &a) : m_a(a) {}
public slots:
    uint GetSessionIdleTime() {
        // Sleeping holds up the whole service thread, so a call to either fake waits until the
        // stall is over.
        if (m_a.screenSaverStallMs > 0)
            QThread::msleep(static_cast<unsigned long>(m_a.screenSaverStallMs.load()));
        // KDE's answer on a Wayland session.
        if (m_a.screenSaverRefuses)
            sendErrorReply(QDBusError::NotSupported,
                           QStringLiteral("GetSessionIdleTime is not supported on this platform"));
        // Once sendErrorReply() has answered the call, QtDBus drops this return value; the caller
        // sees the error alone.
        return m_a.screenSaverMs;
    }

private:
    Answers &m_a;
};

// A fixed answer standing in for the X server.
class FixedSource final : public IdleSource {
public:
    // Differs from the 10 and 20 that sessionOrder gives the D-Bus fakes, so the number alone
    // shows which source answered.
    std::optional<std::uint32_t> idleMs() override { return 99; }
    std::string name() const override { return "x"; }
};

class TestSessionIdleDBus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        const QString socket = m_dir.filePath(QStringLiteral("bus"));
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                         "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                         "busconfig.dtd\"><busconfig><type>session</type><listen>unix:path=%1"
                         "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
                         "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>")
                         .arg(socket)
                         .toUtf8());
        config.close();
        // --nofork keeps the daemon as the direct child of m_daemon, so terminate() in
        // cleanupTestCase reaches it.
        m_daemon.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork")});
        QVERIFY2(m_daemon.waitForStarted(), "dbus-daemon is missing");
        // A started process may not be listening yet; the socket file appears once the bus has
        // bound it.
        QTRY_VERIFY(QFile::exists(socket));
        const QString address = QStringLiteral("unix:path=") + socket;
        // Has to come before the first sessionBus() call: Qt opens that connection once, from the
        // address it finds then, and keeps it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        // The services answer on a thread of their own: the sources ask
        // with a blocking call.
        m_serviceThread.start();
        // No parent, because moveToThread() refuses an object that has one; cleanupTestCase
        // deletes both fakes.
        m_mutter = new FakeMutter(m_answers);
        m_screenSaver = new FakeScreenSaver(m_answers);
        m_mutter->moveToThread(&m_serviceThread);
        m_screenSaver->moveToThread(&m_serviceThread);
        // The services get a named connection apart from sessionBus(). No service name is claimed
        // yet, since absentServicesDoNotAnswer needs them missing.
        m_services = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("services")));
        QVERIFY(m_services->isConnected());
    }

    void cleanupTestCase() {
        if (m_services) {
            m_services->unregisterObject(QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"));
            m_services->unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
            QDBusConnection::disconnectFromBus(QStringLiteral("services"));
        }
        // The thread must have ended before the deletes below, since the fakes live on it and a
        // stalled slot may still be running in one.
        m_serviceThread.quit();
        m_serviceThread.wait();
        delete m_mutter;
        delete m_screenSaver;
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    // Has to stay the first test: Qt Test runs the slots in the order they are declared, and later
    // ones leave their services registered.
    void absentServicesDoNotAnswer() {
        QCOMPARE(createMutterIdleSource()->idleMs(), std::nullopt);
        QCOMPARE(createScreenSaverIdleSource()->idleMs(), std::nullopt);
    }

    void mutterAnswersInMilliseconds() {
        registerMutter();
        m_answers.mutterMs = 4321;
        const auto source = createMutterIdleSource();
        QCOMPARE(source->idleMs(), std::optional<std::uint32_t>(4321));
        // A 64-bit answer beyond 2^32 ms is held at the top of the range.
        m_answers.mutterMs = 1ull << 40;
        // The low 32 bits of 1 << 40 are zero, so plain truncation would report a user who had
        // just been active.
        QCOMPARE(source->idleMs(), std::optional<std::uint32_t>(0xffffffffu));
        QCOMPARE(source->name(), std::string("org.gnome.Mutter.IdleMonitor"));
    }

    void screenSaverAnswersOrRefuses() {
        registerScreenSaver();
        const auto source = createScreenSaverIdleSource();
        m_answers.screenSaverMs = 777;
        QCOMPARE(source->idleMs(), std::optional<std::uint32_t>(777));
        m_answers.screenSaverRefuses = true;
        QCOMPARE(source->idleMs(), std::nullopt);
        m_answers.screenSaverRefuses = false;
    }

    // A Wayland session asks GNOME first, then KDE, then the compositor (none
    // here), then the X server.
    void sessionOrder() {
        // No socket exists under this name, so the compositor step has nothing to connect to.
        qputenv("WAYLAND_DISPLAY", m_dir.filePath(QStringLiteral("no-compositor")).toUtf8());
        const auto makeX = [] { return std::make_unique<FixedSource>(); };
        m_answers.mutterMs = 10;
        m_answers.screenSaverMs = 20;
        auto picker = createSessionIdle(makeX);
        QCOMPARE(picker->idleMs(), std::optional<std::uint32_t>(10));
        QCOMPARE(picker->currentName(), std::string("org.gnome.Mutter.IdleMonitor"));

        m_services->unregisterObject(QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"));
        QVERIFY(m_services->unregisterService(QStringLiteral("org.gnome.Mutter.IdleMonitor")));
        // The same picker has to move on by itself when its current source stops answering: 10
        // from Mutter, then 20 from the screen saver, then 99 from makeX once that refuses.
        QCOMPARE(picker->idleMs(), std::optional<std::uint32_t>(20));
        QCOMPARE(picker->currentName(), std::string("org.freedesktop.ScreenSaver"));

        m_answers.screenSaverRefuses = true;
        QCOMPARE(picker->idleMs(), std::optional<std::uint32_t>(99));
        QCOMPARE(picker->currentName(), std::string("x"));
        m_answers.screenSaverRefuses = false;

        // An X11 session asks the X server alone.
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("XDG_SESSION_TYPE", "x11");
        // The screen saver is still registered and would answer 20 again, so 99 shows it was
        // passed over.
        QCOMPARE(createSessionIdle(makeX)->idleMs(), std::optional<std::uint32_t>(99));
    }

    // A service that hangs costs the poll a quarter of a second, not more.
    void hungServiceTimesOut() {
        // Needs the registration left by screenSaverAnswersOrRefuses, as an absent service gives
        // nullopt too. The 1000 ms limit lies below the 1500 ms stall, so waiting for the full
        // reply would fail the test.
        m_answers.screenSaverStallMs = 1500;
        QElapsedTimer t;
        t.start();
        QCOMPARE(createScreenSaverIdleSource()->idleMs(), std::nullopt);
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        m_answers.screenSaverStallMs = 0;
    }

private:
    void registerMutter() {
        QVERIFY(m_services->registerService(QStringLiteral("org.gnome.Mutter.IdleMonitor")));
        QVERIFY(m_services->registerObject(QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
                                           m_mutter, QDBusConnection::ExportAllSlots));
    }
    void registerScreenSaver() {
        QVERIFY(m_services->registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        QVERIFY(m_services->registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                           m_screenSaver, QDBusConnection::ExportAllSlots));
    }

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QThread m_serviceThread;
    Answers m_answers;
    FakeMutter *m_mutter = nullptr;
    FakeScreenSaver *m_screenSaver = nullptr;
    std::unique_ptr<QDBusConnection> m_services;
};

QTEST_GUILESS_MAIN(TestSessionIdleDBus)
#include "tst_sessionidle_dbus.moc"
