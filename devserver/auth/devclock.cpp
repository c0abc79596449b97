/*
 * Adds a local-only route that moves the shared clock forward, so code reading that clock sees
 * later times without waiting.
 */
#include "devserver/auth/devclock.h"

#include "devserver/auth/authapi.h"
#include "devserver/http/jsonbody.h"

#include <QJsonObject>

#include <cmath>

namespace devserver {

void registerDevClock(HttpServer &server, Clock &clock) {
    server.route("POST", QStringLiteral("/dev/clock"), [&clock](const HttpRequest &request) {
        if (auto refused = refuseUnlessLocal(request))
            return *refused;
        HttpReply error;
        const auto body = readJsonObject(request, &error);
        if (!body)
            return error;
        // A whole number of milliseconds; JSON numbers arrive as doubles.
        const QJsonValue v = body->value(QStringLiteral("advance_ms"));
        // The range test comes before the cast, so the conversion to qint64 cannot overflow. 1.5,
        // 0, "5" and a missing value are refused.
        const double ms = v.toDouble(-1);
        if (!v.isDouble() || ms != std::floor(ms) || ms < 1 || ms > double(kMaxClockStepMs))
            return errorReply(400, QStringLiteral("Give {\"advance_ms\": N} with N a whole "
                                                  "number from 1 to %1.")
                                       .arg(kMaxClockStepMs));
        // The clock counts microseconds: 1500 ms advances it by 1500000.
        clock.advance(static_cast<qint64>(ms) * 1000);
        return HttpReply::json(200, QJsonObject{{"now", formatTimestamp(clock.nowMicros())}});
    });
}

} // namespace devserver
