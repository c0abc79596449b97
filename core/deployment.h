#pragma once

#include <QString>

namespace nookling {

// The three deployment settings. Built-in defaults point at the local
// development server; NOOKLING_PRESENCE_URL, NOOKLING_SUPABASE_URL and
// NOOKLING_SUPABASE_KEY override them.
struct Deployment {
    QString presenceUrl;
    QString supabaseUrl;
    QString supabaseKey;

    static Deployment fromEnvironment();
};

// Application identity.
inline constexpr const char *kProductName = "Nookling";
inline constexpr const char *kIdentifier = "com.nookling.app";
inline constexpr const char *kUrlScheme = "nookling";
inline constexpr const char *kWindowLabel = "overlay";
QString appVersion();

} // namespace nookling
