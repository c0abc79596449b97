#pragma once

#include "core/settings/monitorchoice.h"
#include "ui/panels/boxbutton.h"

#include <QList>
#include <QWidget>

#include <functional>

namespace nookling {
class SettingsProvider;
}

namespace nookling::ui::panels {

// The application's screens (QScreen names and geometries), which the user
// picks from.
MonitorList applicationScreens();

// A row of the settings panel: "Monitor" at the left, the monitor the overlay
// covers at the right (name and size). A click opens the list of connected
// monitors under it, inside the panel, and picking one stores its name; the
// list closes again. A remembered monitor that is not connected is shown as
// such, while the overlay waits on the primary one.
class MonitorPicker : public QWidget {
    Q_OBJECT
public:
    using ScreenSource = std::function<MonitorList()>;

    explicit MonitorPicker(SettingsProvider &settings, QWidget *parent = nullptr);

    // Where the list comes from; the application's screens unless replaced.
    void setScreenSource(ScreenSource source);
    // Reads the screens and the stored choice again.
    void refresh();

    BoxButton *row() const { return m_row; }
    bool isOpen() const { return m_open; }
    // The option rows, in the screens' order (only meaningful while open).
    QList<BoxButton *> options() const { return m_options; }
    // What the row shows at its right.
    QString shownChoice() const;

private:
    void setOpen(bool open);
    void rebuildOptions();

    SettingsProvider &m_settings;
    ScreenSource m_source;
    MonitorList m_screens;
    BoxButton *m_row = nullptr;
    QList<BoxButton *> m_options;
    bool m_open = false;
};

} // namespace nookling::ui::panels
