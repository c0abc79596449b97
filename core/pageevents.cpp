/*
 * Delivers named events to listeners kept in one shared registry. Listening adds an entry and
 * returns a handle with the entry's id and a weak pointer to the registry; resetting or destroying
 * the handle removes the entry, or does nothing once the bus is gone. Dispatching walks a copy of
 * the matching entries and checks each against the registry just before its call. Nothing is
 * locked, so a bus and its handles belong on one thread.
 */
#include "core/pageevents.h"

#include <vector>

namespace nookling {

struct PageEvents::Subscription::Registry {
    struct Entry {
        quint64 id;
        QString name;
        std::shared_ptr<Listener> listener;
    };
    std::vector<Entry> entries;
    // Starts at 1 because a handle uses id 0 to mean that it holds nothing.
    quint64 nextId = 1;

    void remove(quint64 id) {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (it->id == id) {
                entries.erase(it);
                return;
            }
        }
    }
    bool contains(quint64 id) const {
        for (const auto &e : entries)
            if (e.id == id)
                return true;
        return false;
    }
};

PageEvents::Subscription::Subscription(std::weak_ptr<Registry> registry, quint64 id)
    : m_registry(std::move(registry)), m_id(id) {}

PageEvents::Subscription::Subscription(Subscription &&other) noexcept
    : m_registry(std::move(other.m_registry)), m_id(other.m_id) {
    other.m_id = 0;
}

PageEvents::Subscription &PageEvents::Subscription::operator=(Subscription &&other) noexcept {
    if (this != &other) {
        // Removes the entry held so far, which would otherwise stay registered with no handle left
        // to drop it.
        reset();
        m_registry = std::move(other.m_registry);
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

PageEvents::Subscription::~Subscription() {
    reset();
}

void PageEvents::Subscription::reset() {
    if (m_id == 0)
        return;
    if (auto registry = m_registry.lock())
        registry->remove(m_id);
    m_registry.reset();
    m_id = 0;
}

PageEvents::PageEvents() : m_registry(std::make_shared<Subscription::Registry>()) {}

PageEvents::~PageEvents() = default;

PageEvents::Subscription PageEvents::listen(const QString &name, Listener listener) {
    const quint64 id = m_registry->nextId++;
    m_registry->entries.push_back({id, name, std::make_shared<Listener>(std::move(listener))});
    return Subscription(m_registry, id);
}

void PageEvents::dispatch(const QString &name, const QJsonValue &detail) {
    // Snapshot first: listeners may subscribe or unsubscribe while we run them.
    std::vector<std::pair<quint64, std::shared_ptr<Listener>>> targets;
    // Sharing the pointer keeps a listener's function alive even if it removes its own entry while
    // running.
    for (const auto &e : m_registry->entries)
        if (e.name == name)
            targets.emplace_back(e.id, e.listener);
    // Weak, so a listener may destroy the bus: the next lock then fails and the remaining targets
    // are skipped.
    const std::weak_ptr<Subscription::Registry> weak = m_registry;
    for (const auto &[id, listener] : targets) {
        const auto registry = weak.lock();
        if (!registry || !registry->contains(id))
            continue;
        (*listener)(detail);
    }
}

int PageEvents::listenerCount(const QString &name) const {
    int n = 0;
    for (const auto &e : m_registry->entries)
        if (e.name == name)
            ++n;
    return n;
}

} // namespace nookling
