#pragma once

#include <QJsonValue>
#include <QString>

#include <functional>
#include <memory>

namespace nookling {

// The in-page event bus: layers that do not own one another talk through
// named events ("nookling:" plus a kebab-case word) with an optional JSON
// detail. Listeners run synchronously, in registration order. A listener added
// during a dispatch does not see that dispatch; one removed during it is not
// called any more.
class PageEvents {
public:
    using Listener = std::function<void(const QJsonValue &detail)>;

    // Unsubscribes on destruction. Safe to outlive the bus.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription &&other) noexcept;
        Subscription &operator=(Subscription &&other) noexcept;
        Subscription(const Subscription &) = delete;
        Subscription &operator=(const Subscription &) = delete;
        ~Subscription();

        void reset();
        explicit operator bool() const { return m_id != 0; }

    private:
        friend class PageEvents;
        struct Registry;
        Subscription(std::weak_ptr<Registry> registry, quint64 id);
        std::weak_ptr<Registry> m_registry;
        quint64 m_id = 0;
    };

    PageEvents();
    ~PageEvents();
    PageEvents(const PageEvents &) = delete;
    PageEvents &operator=(const PageEvents &) = delete;

    [[nodiscard]] Subscription listen(const QString &name, Listener listener);
    void dispatch(const QString &name, const QJsonValue &detail = QJsonValue());

    int listenerCount(const QString &name) const;

private:
    std::shared_ptr<Subscription::Registry> m_registry;
};

} // namespace nookling
