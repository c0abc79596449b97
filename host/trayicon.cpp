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
    // A choice closes the menu before it is reported: the close was the user's.
    connect(m_menu, &QMenu::triggered, this, [this] { m_chosen = true; });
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

bool TrayIcon::shouldReopenMenu(qint64 sinceClickMs, int shownAgain, bool applicationActive) {
    return shownAgain < kMaxShownAgain && !applicationActive && sinceClickMs >= 0 &&
           sinceClickMs < kMenuSettleMs;
}

void TrayIcon::openMenu() {
    m_shownAgain = 0;
    m_chosen = false;
    m_clickedAt.start();
    showMenu();
}

void TrayIcon::showMenu() {
    // At the cursor, bottom-aligned: the menu's bottom edge sits at the cursor.
    m_menuPos = QCursor::pos() - QPoint(0, m_menu->sizeHint().height());
    m_menu->popup(m_menuPos);
    m_menu->raise();
    m_menu->activateWindow();
}

void TrayIcon::onMenuHidden() {
    // A click on the notification area makes the shell the foreground program;
    // where that news reaches us only after the menu opened (Wine's shell), the
    // deactivation closes the menu at once, sometimes more than once while the
    // shell and the program trade the foreground. Nobody chooses or dismisses
    // a menu that fast, so such a close gets the menu shown again.
    const qint64 sinceClick = m_clickedAt.isValid() ? m_clickedAt.elapsed() : -1;
    const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    if (!shouldReopenMenu(sinceClick, m_shownAgain, active)) {
        m_clickedAt.invalidate();
        return;
    }
    ++m_shownAgain;
    qCInfo(log::lcHost).noquote()
        << QStringLiteral("[tray] menu closed by a deactivation %1 ms after the click; shown again")
               .arg(sinceClick);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_chosen)
                m_menu->popup(m_menuPos);
        },
        Qt::QueuedConnection);
}

} // namespace nookling::host
