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

    // How long after the tray click a close that came with the program losing
    // the foreground counts as the shell's own doing, not the user's, and how
    // many times the menu is shown again for it.
    static constexpr qint64 kMenuSettleMs = 600;
    static constexpr int kMaxShownAgain = 3;
    // Whether a menu that closed `sinceClickMs` after its tray click (-1: no
    // click), having been shown again `shownAgain` times, is shown again.
    static bool shouldReopenMenu(qint64 sinceClickMs, int shownAgain, bool applicationActive);

signals:
    void entryChosen(const QString &id);

private:
    void openMenu();
    void showMenu();
    void onMenuHidden();

    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
    QElapsedTimer m_clickedAt;
    QPoint m_menuPos;
    int m_shownAgain = 0;
    bool m_chosen = false; // an entry was chosen since the tray click
};

} // namespace nookling::host
