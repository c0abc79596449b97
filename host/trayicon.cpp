#include "host/trayicon.h"

#include "core/logcategories.h"
#include "host/appicon.h"

#include <QCursor>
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

void TrayIcon::openMenu() {
    // At the cursor, bottom-aligned: the menu's bottom edge sits at the cursor.
    const QPoint cursor = QCursor::pos();
    m_menu->popup(cursor - QPoint(0, m_menu->sizeHint().height()));
    m_menu->raise();
    m_menu->activateWindow();
}

} // namespace nookling::host
