#include "ui/chat/chatshadows.h"

#include "ui/sprites/softshadow.h"

#include <QPaintEvent>
#include <QPainter>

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
        return {QPointF(0, 18), 40, QColor(0x0f, 0x17, 0x2a, 0x47)};
    return {QPointF(0, 12), 28, QColor(15, 23, 42, int(0.2 * 255 + 0.5))};
}

quint64 keyOf(const ChatShadows::Caster &c) {
    return (quint64(c.look == ChatShadows::Caster::Look::Window) << 48) |
           (quint64(quint32(c.rect.width()) & 0xffffff) << 24) |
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
    QHash<quint64, QImage> kept;
    for (const Caster &c : casters)
        if (auto it = m_images.constFind(keyOf(c)); it != m_images.cend())
            kept.insert(it.key(), it.value());
    m_images = kept;
    // Kept to the shadows, so what repaints elsewhere beneath (the friends'
    // cats, many times a second) never paints this layer.
    QRegion drawn;
    for (const Caster &c : casters) {
        update(shadowRect(c));
        drawn += shadowRect(c);
    }
    if (!drawn.isEmpty())
        setMask(drawn);
    setVisible(!casters.isEmpty());
}

const QImage &ChatShadows::shadowOf(const Caster &caster) {
    const quint64 key = keyOf(caster);
    auto it = m_images.find(key);
    if (it == m_images.end()) {
        const ShadowLook look = lookOf(caster.look);
        it = m_images.insert(
            key, boxShadow(caster.rect.size(), kRadius, look.offset, look.blur, look.color));
        ++m_blurs;
    }
    return *it;
}

void ChatShadows::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    for (const Caster &c : std::as_const(m_casters)) {
        const QRect at = shadowRect(c);
        if (event->region().intersects(at))
            p.drawImage(at.topLeft(), shadowOf(c));
    }
}

} // namespace nookling::ui::chat
