/*
 * Takes the server settings from the environment, with defaults and the version fixed at build
 * time.
 */
#include "core/deployment.h"

#include <QtGlobal>

namespace nookling {

namespace {
QString envOr(const char *name, const char *fallback) {
    // Unset and set-but-empty variables both read as empty here, so neither can blank out a
    // default.
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}
} // namespace

Deployment Deployment::fromEnvironment() {
    Deployment d;
    d.presenceUrl = envOr("NOOKLING_PRESENCE_URL", NOOKLING_DEFAULT_PRESENCE_URL);
    d.supabaseUrl = envOr("NOOKLING_SUPABASE_URL", NOOKLING_DEFAULT_SUPABASE_URL);
    d.supabaseKey = envOr("NOOKLING_SUPABASE_KEY", NOOKLING_DEFAULT_SUPABASE_KEY);
    return d;
}

QString appVersion() {
    return QStringLiteral(NOOKLING_VERSION);
}

} // namespace nookling
