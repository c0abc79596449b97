#pragma once

#include <QString>

#include <optional>

namespace nookling {

class LocalStore;

namespace afk {
inline const QString kThresholdKey = QStringLiteral("nookling.afkThresholdMs.v1");
constexpr double kDefaultThresholdMs = 180000;
constexpr double kMinThresholdMs = 60000;
constexpr double kMaxThresholdMs = 1800000;
} // namespace afk

// `ms` kept within [1 min, 30 min], not rounded. A value that is not a finite
// number would switch idle detection off for good, so it yields `fallback`.
double clampAfkThreshold(double ms, double fallback = afk::kDefaultThresholdMs);

// The threshold from the stored text: missing, empty or not a number gives the
// default; anything else is clamped. Surrounding blanks are ignored.
double parseStoredAfkThreshold(const std::optional<QString> &text);
double readStoredAfkThreshold(const LocalStore &store);

// Decimal text of the milliseconds ("180000", "90000.5").
QString formatAfkThreshold(double ms);

} // namespace nookling
