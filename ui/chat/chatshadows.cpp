#include "ui/chat/chatshadows.h"

#include "ui/panels/palette.h"
#include "ui/sprites/softshadow.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <qdrawutil.h>

#include <cmath>

namespace nookling::ui::chat {

namespace {

struct ShadowLook {
    QPointF offset;
    qreal blur;
    QColor color;
};

// Windows: 0 18px 40px #0f172a47; toasts and the notice: 0 12px 28px
// rgba(15,23,42,0.2). Both boxes have 8-px corners.
constexpr qreal kRadius = 8;
ShadowLook lookOf(ChatShadows::Caster::Look look) {
    if (look == ChatShadows::Caster::Look::Window)
        return {QPointF(0, 18), 40, palette::kChatWindowShadow};
    return {QPointF(0, 12), 28, palette::kToastShadow};
}

// A shadow is drawn in nine parts: the corners as they are, the edges and
// the middle stretched. Past the corners its profile no longer changes along
// an edge, so one small shadow serves every box at least this large.
int sliceMargin(const ShadowLook &look) {
    return 2 * shadowReach(look.blur) + int(kRadius) + int(std::ceil(std::abs(look.offset.y())));
}
QSize sliceBox(const ShadowLook &look) {
    const int side = 2 * (sliceMargin(look) - shadowReach(look.blur)) + 1;
    return {side, side};
}
bool sliced(const ChatShadows::Caster &c) {
    const QSize least = sliceBox(lookOf(c.look));
    return c.rect.width() >= least.width() && c.rect.height() >= least.height();
}

quint64 keyOf(const ChatShadows::Caster &c) {
    const quint64 look = c.look == ChatShadows::Caster::Look::Window ? 1 : 0;
    if (sliced(c))
        return look << 48; // one for every size
    return (look << 48) | (quint64(1) << 49) | (quint64(quint32(c.rect.width()) & 0xffffff) << 24) |
           (quint64(quint32(c.rect.height()) & 0xffffff));
}

} // namespace

ChatShadows::ChatShadows(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat-shadows"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

QRect ChatShadows::shadowRect(const Caster &caster) {
    const ShadowLook look = lookOf(caster.look);
    const int reach = shadowReach(look.blur);
    return caster.rect.translated(look.offset.toPoint()).adjusted(-reach, -reach, reach, reach);
}

void ChatShadows::setCasters(const QList<Caster> &casters) {
    if (casters == m_casters)
        return;
    // Where shadows were, what lies beneath shows again (this layer's mask
    // no longer covers it).
    for (const Caster &c : std::as_const(m_casters)) {
        if (parentWidget())
            parentWidget()->update(shadowRect(c).translated(pos()));
        else
            update(shadowRect(c));
    }
    m_casters = casters;
    // Only the sizes on screen stay kept.
    QHash<quint64, QPixmap> kept;
    for (const Caster &c : casters)
        if (auto it = m_images.constFind(keyOf(c)); it != m_images.cend())
            kept.insert(it.key(), it.value());
    m_images = kept;
    // Kept to the shadows, so what repaints elsewhere beneath (the friends'
    // cats, many times a second) or inside a window (its feed, its cats)
    // never paints this layer. Under a box there is no shadow, except at its
    // rounded corners.
    QRegion drawn;
    for (const Caster &c : casters) {
        update(shadowRect(c));
        drawn += shadowRect(c);
    }
    for (const Caster &c : casters) {
        const int r = int(kRadius);
        drawn -= QRegion(c.rect.adjusted(r, 0, -r, 0)) + QRegion(c.rect.adjusted(0, r, 0, -r));
    }
    if (!drawn.isEmpty())
        setMask(drawn);
    setVisible(!casters.isEmpty());
}

const QPixmap &ChatShadows::shadowOf(const Caster &caster) {
    const quint64 key = keyOf(caster);
    auto it = m_images.find(key);
    if (it == m_images.end()) {
        const ShadowLook look = lookOf(caster.look);
        const QSize box = sliced(caster) ? sliceBox(look) : caster.rect.size();
        it = m_images.insert(
            key, QPixmap::fromImage(boxShadow(box, kRadius, look.offset, look.blur, look.color)));
        ++m_blurs;
    }
    return *it;
}

void ChatShadows::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    for (const Caster &c : std::as_const(m_casters)) {
        const QRect at = shadowRect(c);
        if (!event->region().intersects(at))
            continue;
        const QPixmap &shadow = shadowOf(c);
        if (!sliced(c)) {
            p.drawPixmap(at.topLeft(), shadow);
            continue;
        }
        const int m = sliceMargin(lookOf(c.look));
        qDrawBorderPixmap(&p, at, QMargins(m, m, m, m), shadow);
    }
}

} // namespace nookling::ui::chat
