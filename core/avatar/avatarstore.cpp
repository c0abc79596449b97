/*
 * Runs queued actions one at a time through transition(), stores each new record, saves its idle
 * threshold and then announces it.
 */
#include "core/avatar/avatarstore.h"

#include "core/avatar/afkthreshold.h"
#include "core/localstore.h"

namespace nookling {

namespace {
double thresholdAtCreation(const AvatarInit &init, const LocalStore &store) {
    // The stored value is read only when the initial record has none.
    return init.afkThresholdMs ? *init.afkThresholdMs : readStoredAfkThreshold(store);
}
} // namespace

AvatarStore::AvatarStore(const AvatarInit &init, LocalStore &store, QObject *parent)
    : QObject(parent), m_store(store),
      m_state(initialAvatarState(init, thresholdAtCreation(init, store))) {
    persistThreshold();
}

void AvatarStore::dispatch(const AvatarAction &action) {
    m_queue.append(action);
    // During an emission a nested call only queues its action, so m_state, passed by reference,
    // stays unchanged until all listeners have returned.
    if (m_dispatching)
        return;
    m_dispatching = true;
    while (!m_queue.isEmpty()) {
        const AvatarAction next = m_queue.takeFirst();
        auto changed = transition(m_state, next);
        if (!changed)
            continue;
        m_state = std::move(*changed);
        // Saved before the signal, so listeners reading the store find the new threshold.
        persistThreshold();
        emit stateChanged(m_state);
    }
    m_dispatching = false;
}

void AvatarStore::persistThreshold() {
    // Empty until the first call, so creation always writes; later records with an equal threshold
    // skip the file.
    if (m_lastWrittenThreshold && *m_lastWrittenThreshold == m_state.afkThresholdMs)
        return;
    m_lastWrittenThreshold = m_state.afkThresholdMs;
    m_store.set(afk::kThresholdKey, formatAfkThreshold(m_state.afkThresholdMs));
}

} // namespace nookling
