#pragma once

#include <QObject>
#include <QSizeF>
#include <QString>

#include <functional>

namespace nookling {
class LocalStore;
class SettingsProvider;
struct SwitchPreferences;
} // namespace nookling

namespace nookling::ui {

class AvatarDragController;

// Remembers where the user left the cat, while the user asks for it: the
// place is stored at the end of every drag, keyed by the screen the overlay
// covers (its name and size), and put back when a scene starts on that same
// screen, kept inside the window.
class CatPlaceKeeper : public QObject {
    Q_OBJECT
public:
    struct Screen {
        std::function<QString()> key; // catPlaceKey() of the screen now
        std::function<QSizeF()> area; // the window's inner size now
    };

    CatPlaceKeeper(AvatarDragController &drag, LocalStore &store, SettingsProvider &settings,
                   Screen screen, QObject *parent = nullptr);

    // Puts the cat where it was left on this screen, if the switch is on and
    // a place is stored; returns whether it did.
    bool restore();

private:
    void save();
    void onSwitchesChanged(const SwitchPreferences &switches);

    AvatarDragController &m_drag;
    LocalStore &m_store;
    SettingsProvider &m_settings;
    Screen m_screen;
    bool m_remembering = false;
};

} // namespace nookling::ui
