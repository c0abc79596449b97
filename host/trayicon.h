#pragma once

#include <QObject>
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

signals:
    void entryChosen(const QString &id);

private:
    void openMenu();

    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
};

} // namespace nookling::host
