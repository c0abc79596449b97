/*
 * Buckets are refilled on paper only: take() stores a balance with its time, and tokensAt() works
 * out the refill whenever a balance is read, so no timer is needed.
 */
#include "devserver/http/ratelimit.h"

#include <algorithm>
#include <cmath>

namespace devserver {

double RateLimiter::tokensAt(const Bucket &b, qint64 nowMicros) const {
    // A time earlier than the stored one counts as no time passed, so a balance is never reduced
    // by it.
    const double elapsed = double(std::max<qint64>(0, nowMicros - b.at)) / 1e6;
    return std::min(m_burst, b.tokens + elapsed * m_perSecond);
}

void RateLimiter::prune(qint64 nowMicros) {
    for (auto it = m_buckets.begin(); it != m_buckets.end();) {
        if (tokensAt(*it, nowMicros) >= m_burst)
            it = m_buckets.erase(it);
        else
            ++it;
    }
}

bool RateLimiter::take(const QString &key, qint64 nowMicros, double cost) {
    auto it = m_buckets.find(key);
    if (it == m_buckets.end()) {
        // Pruning walks the whole table, so it waits until a new key finds no room.
        if (m_buckets.size() >= m_maxKeys)
            prune(nowMicros);
        if (m_buckets.size() >= m_maxKeys)
            return false;
        it = m_buckets.insert(key, Bucket{m_burst, nowMicros});
    }
    const double tokens = tokensAt(*it, nowMicros);
    if (tokens < cost) {
        *it = Bucket{tokens, nowMicros};
        return false;
    }
    *it = Bucket{tokens - cost, nowMicros};
    return true;
}

int RateLimiter::retryAfterSeconds(const QString &key, qint64 nowMicros, double cost) const {
    const auto it = m_buckets.constFind(key);
    if (it == m_buckets.constEnd())
        return 0;
    const double missing = cost - tokensAt(*it, nowMicros);
    if (missing <= 0)
        return 0;
    // With 0.25 tokens, cost 1 and 0.5 per second, 0.75 / 0.5 = 1.5 gives 2. Without a refill rate
    // the division has no meaning, hence the fixed answer.
    return m_perSecond > 0 ? int(std::ceil(missing / m_perSecond)) : 3600;
}

} // namespace devserver
