#pragma once

#include <QHash>
#include <QString>

namespace devserver {

// Token buckets by key ("user:ID", "addr:IP"): each key may spend `burst`
// at once and gets `perSecond` back over time. Time is handed in (µs), so the
// rule is a pure function of the calls. The table is bounded: past
// `maxKeys`, full buckets (keys that would be allowed a whole burst anyway)
// are dropped first; if none is full, new keys are refused rather than let a
// stream of made-up keys grow the server.
class RateLimiter {
public:
    RateLimiter(double perSecond, double burst, qsizetype maxKeys = 50000)
        : m_perSecond(perSecond), m_burst(burst), m_maxKeys(maxKeys) {}

    // Takes `cost` from the key's bucket; false (and nothing taken) when it
    // has less than that.
    bool take(const QString &key, qint64 nowMicros, double cost = 1);
    // Seconds until `cost` would be allowed (0 when it is now), rounded up.
    int retryAfterSeconds(const QString &key, qint64 nowMicros, double cost = 1) const;
    qsizetype size() const { return m_buckets.size(); }

private:
    struct Bucket {
        double tokens = 0;
        qint64 at = 0;
    };
    double tokensAt(const Bucket &b, qint64 nowMicros) const;
    void prune(qint64 nowMicros);

    double m_perSecond;
    double m_burst;
    qsizetype m_maxKeys;
    QHash<QString, Bucket> m_buckets;
};

} // namespace devserver
