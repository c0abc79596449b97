#include "host/desktophost.h"

#include "core/deployment.h"
#include "core/hostbridge.h"
#include "core/logcategories.h"
#include "core/settings/monitorchoice.h"
#include "host/deeplink.h"
#include "host/desktophostbridge.h"
#include "host/hostmath.h"
#include "host/inputregion.h"
#include "host/overlaywindow.h"
#include "host/singleinstance.h"
#include "host/trayicon.h"

#include <QApplication>
#include <QEvent>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace nookling::host {

namespace {

// Links carry sign-in secrets in their query or fragment: log only where they point.
QString redactedLink(const QString &link) {
    const int cut = link.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    return cut < 0 ? link : link.left(cut) + QStringLiteral(" (query/fragment hidden)");
}

MonitorList applicationScreens() {
    MonitorList list;
    for (const QScreen *screen : QGuiApplication::screens())
        list.monitors << MonitorEntry{screen->name(), screen->geometry()};
    if (const QScreen *primary = QGuiApplication::primaryScreen())
        list.primary = primary->name();
    return list;
}

} // namespace

DesktopHost::DesktopHost(std::unique_ptr<platform::Platform> platform, QString profileDir,
                         QObject *parent)
    : QObject(parent), m_platform(std::move(platform)), m_profileDir(std::move(profileDir)) {}

DesktopHost::~DesktopHost() {
    delete m_tray;
    delete m_window;
}

QString DesktopHost::fatalStartupText(const QString &error) {
    return QStringLiteral("앱 실행 중 오류가 발생했습니다: ") + error;
}

QString DesktopHost::setupFailureText(const QString &error) {
    return QStringLiteral("앱 초기 설정 중 오류가 발생했습니다: ") + error;
}

QString DesktopHost::windowMissingText() {
    return QStringLiteral("overlay 창을 찾을 수 없습니다. 설정 파일의 창 레이블(label)이 "
                          "\"overlay\"인지 확인하세요.");
}

std::optional<int> DesktopHost::start(const QStringList &arguments, const QString &workingDirectory,
                                      const MountUi &mountUi) {
    // 1-2. Single-instance guard before any window or tray exists.
    m_instance = new SingleInstance(QString::fromLatin1(kIdentifier), m_profileDir, this);
    switch (m_instance->claim(arguments, workingDirectory)) {
    case SingleInstance::Outcome::HandedOver:
        return 0;
    case SingleInstance::Outcome::Unreachable:
        qCWarning(log::lcHost).noquote()
            << QStringLiteral("[single-instance] running instance unreachable; starting");
        break;
    case SingleInstance::Outcome::Failed:
        qCCritical(log::lcHost).noquote() << fatalStartupText(m_instance->error());
        return 1;
    case SingleInstance::Outcome::Primary:
        break;
    }
    connect(m_instance, &SingleInstance::secondLaunch, this,
            [this](const QStringList &args, const QString &) { handleSecondLaunch(args); });

    // 4. The overlay window and the user interface inside it. The bridge
    // exists first so that a link of our own start-up arguments is announced
    // before the interface listens (and so has no effect on it).
    m_window = new OverlayWindow();
    m_window->installEventFilter(this);
    m_bridge = new DesktopHostBridge(*m_platform, m_window, this);

    // 3. A link that started the program is recorded and announced at once.
    if (const auto link = deepLinkFromArguments(arguments)) {
        m_currentLink = *link;
        m_bridge->emitHostEvent(hostevents::kDeepLinkNewUrl, QJsonArray{*link});
    }

    if (mountUi)
        mountUi(*m_window, *m_bridge);
    m_window->show();

    // 5. Setup step.
    QString error;
    if (!setupStep(error)) {
        qCCritical(log::lcHost).noquote() << error;
        return 1;
    }
    return std::nullopt;
}

bool DesktopHost::setupStep(QString &error) {
    // 5.1 URL scheme.
    platform::SchemeRegistration reg;
    reg.scheme = kUrlScheme;
    reg.identifier = kIdentifier;
    reg.productName = kProductName;
    reg.programPath = QCoreApplication::applicationFilePath().toStdString();
    std::string why;
    if (!m_platform->registerUrlScheme(reg, why)) {
        error = setupFailureText(QString::fromStdString(why));
        return false;
    }
    // 5.2 The window.
    if (!m_window) {
        error = setupFailureText(windowMissingText());
        return false;
    }
    // 5.3 Geometry.
    if (!applyMonitorGeometry(error))
        return false;
    // 5.4 Close handling lives in OverlayWindow::closeEvent.
    // 5.5 Tray.
    m_tray = new TrayIcon();
    QString trayError;
    if (!m_tray->create(trayError)) {
        error = setupFailureText(trayError);
        return false;
    }
    connect(m_tray, &TrayIcon::entryChosen, this, &DesktopHost::handleTrayChoice);

    // A compositing manager, the monitor and full-screen applications can
    // change while we run: one coarse check a second, plus the window
    // system's own screen notices for a prompt answer to monitor changes.
    updateShape();
    m_desktopPoll = new QTimer(this);
    m_desktopPoll->setInterval(1000);
    connect(m_desktopPoll, &QTimer::timeout, this, &DesktopHost::checkDesktop);
    m_desktopPoll->start();
    watchScreens();
    scheduleInputRegion();
    return true;
}

bool DesktopHost::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_window &&
        (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange))
        scheduleReapply();
    return QObject::eventFilter(watched, event);
}

void DesktopHost::scheduleReapply() {
    if (m_reapplyPending)
        return;
    m_reapplyPending = true;
    // Once the show has reached the window system (Qt maps the window and
    // sends its own geometry after the Show event).
    QTimer::singleShot(0, this, [this] {
        m_reapplyPending = false;
        reapplyNativeState();
    });
}

void DesktopHost::reapplyNativeState() {
    if (!m_window || !m_window->isVisible())
        return;
    const platform::WindowId id = m_bridge->windowId();
    if (m_nativeGeometry && id) {
        m_platform->setWindowSize(id, m_nativeGeometry->width, m_nativeGeometry->height);
        m_platform->setWindowPosition(id, m_nativeGeometry->x, m_nativeGeometry->y);
    }
    m_bridge->reapplyWindowState();
    if (m_shapeApplied && m_window->windowHandle())
        m_window->windowHandle()->setMask(m_shape);
}

void DesktopHost::setDrawnRegion(const QRegion &region) {
    scheduleInputRegion();
    if (region == m_drawnRegion)
        return;
    m_drawnRegion = region;
    updateShape();
}

void DesktopHost::scheduleMonitorCheck() {
    if (m_monitorCheckPending)
        return;
    m_monitorCheckPending = true;
    // Let the window system finish the change (and Qt its screens) first.
    QTimer::singleShot(50, this, [this] {
        m_monitorCheckPending = false;
        checkMonitor();
    });
}

void DesktopHost::watchScreens() {
    const auto soon = [this] { scheduleMonitorCheck(); };
    const auto watch = [this, soon](QScreen *screen) {
        connect(screen, &QScreen::geometryChanged, this, soon);
        connect(screen, &QScreen::physicalDotsPerInchChanged, this, soon);
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, soon);
    };
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [watch, soon](QScreen *screen) {
        watch(screen);
        soon();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, soon);
    if (m_window && m_window->windowHandle())
        connect(m_window->windowHandle(), &QWindow::screenChanged, this, soon);
    connect(m_bridge, &DesktopHostBridge::preferredMonitorChanged, this, soon);
}

void DesktopHost::checkDesktop() {
    updateShape();
    checkMonitor();
    if (m_bridge && m_window && m_window->isVisible()) {
        // Only asked while the answer could change something.
        const bool fullscreen = m_bridge->watchesFullscreen() &&
                                m_platform->activeWindowFullscreen(m_bridge->windowId());
        m_bridge->setFullscreenActive(fullscreen);
    }
    updateInputRegion();
}

void DesktopHost::checkMonitor() {
    if (!m_window || !m_window->isVisible() || !m_bridge || !m_nativeGeometry)
        return;
    const auto monitor = targetMonitor();
    if (!monitor || !overlayGeometryStale(m_nativeGeometry, m_appliedScale, *monitor,
                                          m_bridge->getScaleFactor()))
        return;
    QString error;
    if (!applyMonitorGeometry(error))
        qCWarning(log::lcHost).noquote() << error;
}

void DesktopHost::scheduleInputRegion() {
    if (m_inputRegionPending)
        return;
    m_inputRegionPending = true;
    // After the layout settles (a move or a show is reported before the
    // widgets' new geometry is final).
    QTimer::singleShot(0, this, [this] {
        m_inputRegionPending = false;
        updateInputRegion();
    });
}

void DesktopHost::updateInputRegion() {
    if (!m_window || !m_bridge || !m_window->isVisible())
        return;
    m_bridge->setInputRegion(interactiveRegion(m_window));
}

void DesktopHost::updateShape() {
    if (!m_window)
        return;
    const bool composited = m_platform->compositorActive();
    if (composited) {
        if (m_shapeApplied) {
            m_shape = QRegion();
            applyShape();
            m_shapeApplied = false;
            qCInfo(log::lcHost).noquote()
                << QStringLiteral("[host] compositor present: window shape cleared");
        }
        return;
    }
    // An empty mask would mean "no mask" (the whole window): keep one
    // off-screen pixel instead, left of the monitor's edge.
    const QRegion shape = m_drawnRegion.isEmpty() ? QRegion(0, 0, 1, 1) : m_drawnRegion;
    if (!m_shapeApplied)
        qCInfo(log::lcHost).noquote()
            << QStringLiteral("[host] no compositor: window shape clipped to what is drawn");
    if (!m_shapeApplied || m_shape != shape) {
        m_shape = shape;
        applyShape();
    }
    m_shapeApplied = true;
}

// The shape goes to the native window only. As a widget mask it would also
// clip every paint and flush to it: a pixel-exact shape splits each repaint
// into one-line rectangles, which the X server clips to the shape anyway.
void DesktopHost::applyShape() {
    if (m_window->windowHandle())
        m_window->windowHandle()->setMask(m_shape);
}

bool DesktopHost::applyMonitorGeometry(QString &error) {
    const platform::WindowId id = m_bridge->windowId();
    const auto monitor = targetMonitor();
    if (!monitor)
        return true; // keep the configured geometry
    const platform::Rect rect = overlayRectForMonitor(*monitor);
    if (!m_platform->setWindowSize(id, rect.width, rect.height)) {
        error = setupFailureText(QStringLiteral("창 크기 설정 실패"));
        return false;
    }
    if (!m_platform->setWindowPosition(id, rect.x, rect.y)) {
        error = setupFailureText(QStringLiteral("창 위치 설정 실패"));
        return false;
    }
    m_nativeGeometry = rect;
    m_appliedScale = m_bridge->getScaleFactor();
    const QString line = QStringLiteral("[host] overlay %1,%2 %3x%4 on a %5x%6 monitor, scale %7")
                             .arg(rect.x)
                             .arg(rect.y)
                             .arg(rect.width)
                             .arg(rect.height)
                             .arg(monitor->width)
                             .arg(monitor->height)
                             .arg(m_bridge->getScaleFactor());
    qCInfo(log::lcHost).noquote() << line;
    return true;
}

std::optional<platform::Rect> DesktopHost::targetMonitor() {
    const MonitorList screens = m_screens ? m_screens() : applicationScreens();
    const QString preferred = m_bridge->preferredMonitor();
    const auto chosen = chooseMonitor(preferred, screens.monitors, screens.primary);
    const auto rect =
        chosen ? physicalMonitor(screens.monitors[*chosen], m_platform->monitors()) : std::nullopt;
    if (!rect)
        return m_platform->monitorRect(m_bridge->windowId());
    const QString name = screens.monitors[*chosen].name;
    if (name != m_monitorName) {
        m_monitorName = name;
        const bool asked = preferred.isEmpty() || preferred == name;
        qCInfo(log::lcHost).noquote()
            << (asked ? QStringLiteral("[host] overlay on monitor %1").arg(name)
                      : QStringLiteral("[host] monitor %1 is not connected: overlay on %2")
                            .arg(preferred, name));
    }
    return rect;
}

void DesktopHost::showWindow() {
    // The native state comes back through the Show event (scheduleReapply).
    if (m_window)
        m_window->show();
}

void DesktopHost::focusWindow() {
    if (!m_window)
        return;
    m_window->raise();
    m_window->activateWindow();
}

void DesktopHost::handleSecondLaunch(const QStringList &arguments) {
    if (const auto link = deepLinkFromArguments(arguments)) {
        m_currentLink = *link;
        qCInfo(log::lcHost).noquote()
            << QStringLiteral("[host] deep-link://new-url ") + redactedLink(*link);
        m_bridge->emitHostEvent(hostevents::kDeepLinkNewUrl, QJsonArray{*link});
    }
    showWindow();
    focusWindow();
}

void DesktopHost::handleTrayChoice(const QString &id) {
    if (id == QLatin1String("edit_status")) {
        showWindow();
        if (m_bridge)
            m_bridge->setAlwaysOnTop(true);
        focusWindow();
        m_bridge->emitHostEvent(hostevents::kTrayRestoreVisibility);
        m_bridge->emitHostEvent(hostevents::kTrayOpenEditor);
    } else if (id == QLatin1String("toggle_visibility")) {
        showWindow();
        m_bridge->emitHostEvent(hostevents::kTrayToggleVisibility);
    } else if (id == QLatin1String("settings")) {
        showWindow();
        focusWindow();
        m_bridge->emitHostEvent(hostevents::kTrayOpenSettings);
    } else if (id == QLatin1String("quit")) {
        QCoreApplication::exit(0);
    }
}

} // namespace nookling::host
