/*
 * Carries the cat's place from one scene to the next through the local store. The end of a drag,
 * or switching the feature on, saves the current position under the screen's key; restore() reads
 * it back and hands it to the drag controller. m_remembering mirrors the settings switch and gates
 * both directions.
 */
#include "ui/scene/catplacekeeper.h"

#include "core/localstore.h"
#include "core/settings/notificationpreferences.h"
#include "core/settings/switchpreferences.h"
#include "ui/scene/avatardragcontroller.h"

namespace nookling::ui {

CatPlaceKeeper::CatPlaceKeeper(AvatarDragController &drag, LocalStore &store,
                               SettingsProvider &settings, Screen screen, QObject *parent)
    : QObject(parent), m_drag(drag), m_store(store), m_settings(settings),
      m_screen(std::move(screen)), m_remembering(settings.switches().rememberCatPlace) {
    // A press emits true and is skipped here; a press and release without a move still saves.
    connect(&m_drag, &AvatarDragController::draggingChanged, this, [this](bool dragging) {
        if (!dragging && m_remembering)
            save();
    });
    connect(&m_settings, &SettingsProvider::switchesChanged, this,
            &CatPlaceKeeper::onSwitchesChanged);
}

bool CatPlaceKeeper::restore() {
    if (!m_remembering)
        return false;
    // The size equals the one OverlaySceneHost gives the drag controller, so both work with the
    // same box.
    const auto place = storedCatPlace(m_store.get(settings::kCatPlacesKey), m_screen.key(),
                                      m_screen.area(), QSizeF(96, 96));
    if (!place)
        return false;
    m_drag.placeAt(*place);
    return true;
}

void CatPlaceKeeper::save() {
    // A failed write only loses the place; nothing to report.
    m_store.set(settings::kCatPlacesKey,
                withCatPlace(m_store.get(settings::kCatPlacesKey), m_screen.key(), m_drag.pos()));
}

void CatPlaceKeeper::onSwitchesChanged(const SwitchPreferences &switches) {
    // The signal carries the whole set of switches, so a change to another one must not cause a
    // save.
    if (switches.rememberCatPlace == m_remembering)
        return;
    m_remembering = switches.rememberCatPlace;
    // Turned on: where the cat stands now is the place to come back to.
    if (m_remembering)
        save();
}

} // namespace nookling::ui
