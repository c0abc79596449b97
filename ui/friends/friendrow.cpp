/*
 * Draws one group's row: a name pill above a line of friend figures. setRow() reuses figures by
 * membership key, places them in columns and fits the widget and its mask around them and the
 * label. The label and the figures pass presses and menu requests on through the shared handlers.
 * Both report their half-opaque pixels, which drawnRegion() joins in the row's coordinates.
 */
#include "ui/friends/friendrow.h"

#include "ui/panels/boxbutton.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace nookling::ui::friends {

namespace {
constexpr int kFontPx = 9;
constexpr int kLine = 11; // 9 px at line height 1.2, rounded
constexpr int kPadV = 2;
constexpr int kPadH = 7;
constexpr int kBorder = 1;
constexpr int kRadius = 5;
// Alpha runs from 0 to 255: 0.65 gives 165.75, rounded to 166; the border's 0.2 gives 51 and the
// text's 0.85 gives 217.
const QColor kFill(17, 24, 39, int(std::lround(0.65 * 255)));
const QColor kBorderColour(255, 255, 255, int(std::lround(0.2 * 255)));
const QColor kTextColour(255, 255, 255, int(std::lround(0.85 * 255)));
} // namespace

FriendRowLabel::FriendRowLabel(const FriendHandlers &handlers, QWidget *parent)
    : QAbstractButton(parent), m_handlers(handlers) {
    setFont(panels::pixelFont(kFontPx));
    setFocusPolicy(Qt::NoFocus); // not reachable by Tab
    setCursor(Qt::ArrowCursor);
    // clicked() carries no position, so the menu opens where the mouse was last pressed.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_handlers.openGroupMenu)
            m_handlers.openGroupMenu(m_pressGlobal, m_groupId, text());
    });
}

void FriendRowLabel::setGroup(const QString &groupId, const QString &groupName) {
    m_groupId = groupId;
    // The id is taken over in any case, but only a new name changes the size and the stored
    // picture.
    if (text() != groupName) {
        setText(groupName);
        m_picture.clear();
        resize(sizeHint());
        update();
    }
}

QString FriendRowLabel::shownText() const {
    // Padding and border take 2 * (7 + 1) = 16 px of the greatest width.
    const int room = kMaxWidth - 2 * (kPadH + kBorder);
    return fontMetrics().elidedText(text(), Qt::ElideRight, room);
}

QSize FriendRowLabel::sizeHint() const {
    const int w = fontMetrics().horizontalAdvance(shownText()) + 2 * (kPadH + kBorder);
    // The height is 11 + 2 * (2 + 1) = 17 px, whatever the name.
    return QSize(std::min(w, kMaxWidth), kLine + 2 * (kPadV + kBorder));
}

void FriendRowLabel::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    // Drawn once per name and size: the label is painted again whenever a
    // cat next to it steps a frame.
    m_picture.paint(
        p, QRectF(rect()), [this](QPainter &q) { drawPill(q); }, event->region());
}

void FriendRowLabel::drawPill(QPainter &p) const {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kBorderColour, kBorder));
    p.setBrush(kFill);
    // A 1 px pen is centred on its path, so moving the path in by half a pixel keeps the border
    // sharp and inside the widget; the radius shrinks by the same half.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
    p.setPen(kTextColour);
    p.drawText(rect().adjusted(kPadH + kBorder, 0, -(kPadH + kBorder), 0),
               Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

QRegion FriendRowLabel::drawnRegion() {
    // An empty m_drawnSize means not measured yet; after that only a new size or name leads to
    // another measurement.
    if (m_drawnSize.isEmpty() || m_drawnSize != size() || m_drawnText != text()) {
        QImage image(size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        m_drawn = drawnPixels(image);
        m_drawnText = text();
        m_drawnSize = size();
    }
    return m_drawn;
}

void FriendRowLabel::mousePressEvent(QMouseEvent *event) {
    // Stored before the base class handles the press, since the click that follows reads it. The
    // pressed handler closes an open menu first, and the click then opens the new one.
    m_pressGlobal = event->globalPosition().toPoint(); // where a click opens the menu
    if (m_handlers.pressed)
        m_handlers.pressed();
    QAbstractButton::mousePressEvent(event);
}

void FriendRowLabel::contextMenuEvent(QContextMenuEvent *event) {
    // Accepted so that the event does not travel on to the parent widget.
    event->accept();
    if (m_handlers.openGroupMenu)
        m_handlers.openGroupMenu(event->globalPos(), m_groupId, text());
}

FriendRow::FriendRow(FriendSpriteClock &clock, const SpriteLibrary &library,
                     const FriendHandlers &handlers, QWidget *parent)
    : QWidget(parent), m_clock(clock), m_library(library), m_handlers(handlers),
      m_label(new FriendRowLabel(handlers, this)) {}

// Follows the member order of the row, which the hash of figures does not keep.
QList<FriendAvatar *> FriendRow::avatars() const {
    QList<FriendAvatar *> out;
    for (const FriendRecord &m : m_row.members)
        if (FriendAvatar *a = m_avatars.value(recordKey(m)))
            out << a;
    return out;
}

QRegion FriendRow::drawnRegion() {
    QRegion region;
    if (m_label->isVisibleTo(this))
        region += m_label->drawnRegion().translated(m_label->pos());
    for (FriendAvatar *a : std::as_const(m_avatars))
        if (a->isVisibleTo(this))
            region += a->drawnRegion().translated(a->pos());
    return region;
}

// Works in two passes: the first places everything around the row box's corner to learn the
// bounds, the second moves it so that the bounds start at (0, 0).
void FriendRow::setRow(const RowRecord &row, const QHash<QString, qint64> &nudged) {
    m_row = row;
    m_label->setGroup(row.groupId, row.groupName);

    // Children are placed relative to the row box's corner first, then the
    // widget is fitted around them.
    QHash<QString, FriendAvatar *> kept;
    for (int n = 0; n < row.members.size(); ++n) {
        const FriendRecord &member = row.members[n];
        const QString key = recordKey(member);
        if (kept.contains(key))
            continue; // a membership listed twice is drawn once
        FriendAvatar *a = m_avatars.take(key);
        if (!a) {
            a = new FriendAvatar(m_clock, m_library, m_handlers, this);
            a->show();
        }
        a->setMember(member, nudged.contains(key));
        a->placeFigure(QPoint(n * layout::kColumnWidth, 0));
        kept.insert(key, a);
    }
    // Figures still in the old hash belong to members no longer in the row.
    qDeleteAll(m_avatars);
    m_avatars = kept;
    m_label->move(0, -FriendRowLabel::kAbove);

    QRect bounds = m_label->geometry();
    QRegion shape = m_label->geometry();
    for (FriendAvatar *a : std::as_const(m_avatars)) {
        bounds |= a->geometry();
        shape += a->mask().translated(a->pos());
    }
    // With bounds starting at (-4, -20) the shift is (4, 20). For a row at (100, 300) the widget
    // then goes to (96, 280), and the row box's corner still lands on (100, 300).
    const QPoint shift = -bounds.topLeft();
    m_label->move(m_label->pos() + shift);
    for (int n = 0; n < row.members.size(); ++n)
        if (FriendAvatar *a = m_avatars.value(recordKey(row.members[n])); a && a->parent() == this)
            a->placeFigure(QPoint(n * layout::kColumnWidth, 0) + shift);
    setGeometry(QRect(row.position + bounds.topLeft(), bounds.size()));
    // The shape was collected before the shift, while a mask is given in the widget's own
    // coordinates.
    setMask(shape.translated(shift));
}

} // namespace nookling::ui::friends
