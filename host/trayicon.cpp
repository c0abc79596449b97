#include "host/trayicon.h"

#include "core/logcategories.h"
#include "host/appicon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace nookling::host {

QList<TrayIcon::Entry> TrayIcon::entries() {
    return {
        {"edit_status", QStringLiteral("상태 편집...")},
        {"toggle_visibility", QStringLiteral("가시/비가시 전환")},
        {"settings", QStringLiteral("Settings...")},
        {"quit", QStringLiteral("종료")},
    };
}

TrayIcon::TrayIcon(QObject *parent) : QObject(parent) {}

TrayIcon::~TrayIcon() {
    hide();
    delete m_menu;
}

bool TrayIcon::create(QString &error) {
    m_menu = new QMenu();
    m_menu->setObjectName(QStringLiteral("nookling-tray-menu"));
    connect(m_menu, &QMenu::aboutToHide, this, &TrayIcon::onMenuHidden);
    for (const Entry &entry : entries()) {
        QAction *action = m_menu->addAction(entry.label);
        if (!action) {
            error = QStringLiteral("menu entry %1").arg(QLatin1String(entry.id));
            return false;
        }
        action->setObjectName(QLatin1String(entry.id));
        const QString id = QLatin1String(entry.id);
        connect(action, &QAction::triggered, this, [this, id] { emit entryChosen(id); });
    }
    const QIcon icon = appIcon();
    if (icon.isNull()) {
        error = QStringLiteral("tray icon image");
        return false;
    }
    m_icon = new QSystemTrayIcon(icon, this);
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
                    openMenu();
            });
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        qCWarning(log::lcHost).noquote()
            << QStringLiteral("[tray] no tray area on this desktop; the icon appears when "
                              "one becomes available");
    m_icon->show();
    return true;
}

void TrayIcon::hide() {
    if (m_icon)
        m_icon->hide();
}

bool TrayIcon::shouldReopenMenu(qint64 openForMs, bool reopenedAlready, bool applicationActive) {
    return !reopenedAlready && !applicationActive && openForMs >= 0 && openForMs < kMenuSettleMs;
}

void TrayIcon::openMenu() {
    m_reopened = false;
    showMenu();
}

void TrayIcon::showMenu() {
    // At the cursor, bottom-aligned: the menu's bottom edge sits at the cursor.
    m_menuPos = QCursor::pos() - QPoint(0, m_menu->sizeHint().height());
    m_menu->popup(m_menuPos);
    m_menu->raise();
    m_menu->activateWindow();
    m_shownAt.start();
}

void TrayIcon::onMenuHidden() {
    // A click on the notification area makes the shell the foreground program;
    // where that news reaches us only after the menu opened (Wine's shell), the
    // deactivation closes the menu at once. Nobody chooses or dismisses a menu
    // within a few frames, so such a close gets the menu shown once more.
    const qint64 openFor = m_shownAt.isValid() ? m_shownAt.elapsed() : -1;
    const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    m_shownAt.invalidate();
    if (!shouldReopenMenu(openFor, m_reopened, active))
        return;
    m_reopened = true;
    qCInfo(log::lcHost).noquote()
        << QStringLiteral("[tray] menu closed by a deactivation after %1 ms; shown again")
               .arg(openFor);
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_menu->popup(m_menuPos);
            m_shownAt.start();
        },
        Qt::QueuedConnection);
}

} // namespace nookling::host
