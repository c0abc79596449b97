#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

class QMenu;
class QSystemTrayIcon;

namespace nookling::host {

// The notification-area icon and its four-entry menu. Left and right click
// both open the menu at the cursor; a choice is reported by its entry id.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    struct Entry {
        const char *id;
        QString label;
    };
    // The menu entries, in order: fixed labels, three Korean and one English.
    static QList<Entry> entries();

    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    // Builds and shows the icon. Returns false (with `error`) when the menu or
    // icon cannot be created. A desktop without a tray area is not an error:
    // the icon appears once a tray area shows up.
    bool create(QString &error);
    void hide();

    QMenu *menu() const { return m_menu; }

    // How long after opening a close that came with the program losing the
    // foreground counts as the shell's own click, not the user's.
    static constexpr qint64 kMenuSettleMs = 250;
    // Whether a menu that closed after `openForMs` (-1: not open) is shown again.
    static bool shouldReopenMenu(qint64 openForMs, bool reopenedAlready, bool applicationActive);

signals:
    void entryChosen(const QString &id);

private:
    void openMenu();
    void showMenu();
    void onMenuHidden();

    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
    QElapsedTimer m_shownAt;
    QPoint m_menuPos;
    bool m_reopened = false;
};

} // namespace nookling::host
