#pragma once

#include "core/avatar/avatarstate.h"

#include <QList>
#include <QObject>

namespace nookling {

class LocalStore;

// Holds the user's own cat for one signed-in session. The state changes only
// through dispatch(), which applies reduce(); each new record is announced by
// stateChanged. The idle threshold is read from `store` at creation (unless
// `init` has one) and written back once at creation and whenever it changes.
class AvatarStore : public QObject {
    Q_OBJECT
public:
    AvatarStore(const AvatarInit &init, LocalStore &store, QObject *parent = nullptr);

    const AvatarState &state() const { return m_state; }
    // The state with the editor's preview laid over it (what the scene shows).
    AvatarState displayed() const { return displayedAvatarState(m_state); }

    // Actions apply strictly in dispatch order. A dispatch made from a
    // stateChanged listener is queued and applied right after the current one,
    // so every listener sees the records in order.
    void dispatch(const AvatarAction &action);

signals:
    void stateChanged(const nookling::AvatarState &state);

private:
    void persistThreshold();

    LocalStore &m_store;
    AvatarState m_state;
    QList<AvatarAction> m_queue;
    bool m_dispatching = false;
    std::optional<double> m_lastWrittenThreshold;
};

} // namespace nookling
