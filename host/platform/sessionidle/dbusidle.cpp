/*
 * Asks a desktop service on the D-Bus session bus how long the user has been idle. One class
 * serves both services, which differ only in the call address it is given; each query makes a
 * blocking call and passes the reply through idleFromReply. A missing bus, an error, a timeout or
 * an unexpected reply all come out as nullopt, so the caller can tell "no answer" from an idle
 * time of zero.
 */
#include "host/platform/sessionidle/dbusidle.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariant>

#include <limits>

namespace nookling::platform::idle {

namespace {

// A reply comes at once or not at all: the poll that asks must not stall
// the program behind a service that hangs.
constexpr int kReplyTimeoutMs = 250;

// Holds bare pointers, so the strings must outlive the source; the factories below pass literals.
struct IdleCall {
    const char *service;
    const char *path;
    const char *interface;
    const char *method;
};

// An idle time as the services send it: an unsigned 64-bit (Mutter) or
// 32-bit (ScreenSaver) count of milliseconds.
std::optional<std::uint32_t> idleFromReply(const QVariant &value) {
    bool ok = false;
    const qulonglong ms = value.toULongLong(&ok);
    const auto type = value.metaType().id();
    // Successful conversion is not enough, because QVariant would also turn a string such as
    // "5000" or a signed integer into a number.
    if (!ok || (type != QMetaType::ULongLong && type != QMetaType::UInt))
        return std::nullopt;
    // Clamps instead of truncating: 4294967296 ms becomes 4294967295, where a plain cast would
    // give 0 and look like fresh input.
    return static_cast<std::uint32_t>(
        std::min<qulonglong>(ms, std::numeric_limits<std::uint32_t>::max()));
}

class DBusIdleSource final : public IdleSource {
public:
    explicit DBusIdleSource(IdleCall call) : m_call(call) {}

    std::optional<std::uint32_t> idleMs() override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return std::nullopt;
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(m_call.service), QString::fromLatin1(m_call.path),
            QString::fromLatin1(m_call.interface), QString::fromLatin1(m_call.method));
        const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
        // A timeout or a refusal arrives as an error message, not a ReplyMessage, and so ends here
        // too.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
            return std::nullopt;
        return idleFromReply(reply.arguments().constFirst());
    }

    std::string name() const override { return std::string(m_call.interface); }

private:
    IdleCall m_call;
};

} // namespace

std::unique_ptr<IdleSource> createMutterIdleSource() {
    return std::make_unique<DBusIdleSource>(
        IdleCall{"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                 "org.gnome.Mutter.IdleMonitor", "GetIdletime"});
}

std::unique_ptr<IdleSource> createScreenSaverIdleSource() {
    return std::make_unique<DBusIdleSource>(
        IdleCall{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                 "org.freedesktop.ScreenSaver", "GetSessionIdleTime"});
}

bool sessionBusConfigured() {
    // A variable that is set but empty counts as no address, and the socket is tried next.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Checks only that the socket path exists, for example /run/user/1000/bus; no connection is
    // made.
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

} // namespace nookling::platform::idle
