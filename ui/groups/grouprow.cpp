/*
 * Builds and paints one row of the group list: a move handle, a two-line name button and an on/off
 * toggle. The children report presses and clicks to the row, which sends them on as signals
 * carrying its group id and changes no group itself. The owner answers by calling setGroup(),
 * which refreshes the whole look from the given values. Dragging has two separate routes, a press
 * on the handle and a pull on the name.
 */
#include "ui/groups/grouprow.h"

#include "ui/panels/palette.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace nookling::ui::groups {

namespace {
// Shared by sizeHint() and paintEvent(), so the fixed height fits the two lines drawn.
constexpr int kLineGap = 1;
} // namespace

// At full opacity the effect is removed rather than set to 1, which spares the row the offscreen
// rendering an effect brings. Qt deletes the old effect when it is replaced by null, so the
// pointer must not be used after that. Below 1 an existing opacity effect is reused.
void setRowOpacity(QWidget *row, qreal opacity) {
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(row->graphicsEffect());
    if (opacity >= 1) {
        if (effect)
            row->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(row);
        row->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

// --- MoveHandle -----------------------------------------------------------------

MoveHandle::MoveHandle(QWidget *parent) : QWidget(parent) {
    setFont(panels::pixelFont(10));
    setToolTip(QStringLiteral("Drag to reorder visible groups"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setDraggable(false);
}

void MoveHandle::setDraggable(bool draggable) {
    m_draggable = draggable;
    setCursor(draggable ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

QSize MoveHandle::sizeHint() const {
    const QFontMetrics fm(font());
    // Padding of 5 px at the sides and 6 px above and below, plus the 1 px border: the text size
    // grows by 12 px across and 14 px down.
    return QSize(fm.horizontalAdvance(QStringLiteral("Move")) + 2 * (5 + 1),
                 fm.height() + 2 * (6 + 1));
}

void MoveHandle::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette::kGrey200, 1));
    p.setBrush(palette::kGrey50);
    // The half-pixel inset centres the 1 px pen inside the widget, so the border is neither
    // blurred nor cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
    p.setPen(palette::kGrey500);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Move"));
}

void MoveHandle::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && m_draggable) {
        event->accept();
        emit pressed();
        return;
    }
    // The base class ignores the press, which lets it travel on to the parent.
    QWidget::mousePressEvent(event);
}

// --- GroupNameButton ------------------------------------------------------------

GroupNameButton::GroupNameButton(QWidget *parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // Reachable with Tab, but a mouse click does not take the focus.
    setFocusPolicy(Qt::TabFocus);
    setFont(panels::pixelFont(12, 600));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void GroupNameButton::setLines(const QString &name, const QString &membersLine) {
    setText(name);
    setAccessibleName(name);
    m_membersLine = membersLine;
    // Needed when only the members line changed, since the base class knows nothing of it.
    update();
}

QSize GroupNameButton::sizeHint() const {
    const QFontMetrics name(font());
    const QFontMetrics sub(panels::pixelFont(11));
    // The width follows the name alone; a longer members line is elided when painted.
    return QSize(name.horizontalAdvance(text()), name.height() + kLineGap + sub.height());
}

QSize GroupNameButton::minimumSizeHint() const {
    // Zero width lets the layout squeeze the button below its name's length, and paintEvent() then
    // elides the text.
    return QSize(0, sizeHint().height());
}

void GroupNameButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QFontMetrics name(font());
    // Set in full: the painter would otherwise take the name's weight.
    const QFont subFont = panels::pixelFont(11, QFont::Normal);
    const QFontMetrics sub(subFont);
    p.setFont(font());
    p.setPen(palette::kInk);
    p.drawText(QRect(0, 0, width(), name.height()), Qt::AlignLeft | Qt::AlignVCenter,
               name.elidedText(text(), Qt::ElideRight, width()));
    p.setFont(subFont);
    p.setPen(palette::kGrey500);
    p.drawText(QRect(0, name.height() + kLineGap, width(), sub.height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               sub.elidedText(m_membersLine, Qt::ElideRight, width()));
}

// --- GroupRow -------------------------------------------------------------------

GroupRow::GroupRow(const QString &groupId, QWidget *parent)
    : StyledBox({Qt::white, palette::kGrey200, 1, 7, false}, parent), m_groupId(groupId) {
    setProperty("visibleGroupId", groupId);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    auto *row = new QHBoxLayout(this);
    row->setSpacing(6);
    m_handle = new MoveHandle(this);
    m_name = new GroupNameButton(this);
    m_toggle = new GroupsButton(QStringLiteral("Off"), GroupsButton::Look::Off, this);
    row->addWidget(m_handle, 0, Qt::AlignVCenter);
    row->addWidget(m_name, 1, Qt::AlignVCenter);
    row->addWidget(m_toggle, 0, Qt::AlignVCenter);
    // The button receives the mouse events over the name itself, so the row has to watch them
    // through a filter.
    m_name->installEventFilter(this);
    connect(m_handle, &MoveHandle::pressed, this, [this] {
        if (isShown())
            emit dragStarted(m_groupId);
    });
    connect(m_name, &QAbstractButton::clicked, this, [this] { emit selectRequested(m_groupId); });
    connect(m_toggle, &QAbstractButton::clicked, this, [this] { emit toggleRequested(m_groupId); });
}

// A place above 0 means the group is shown on the desktop and sets the handle, toggle and tooltips
// together; 0 or less reads as off.
void GroupRow::setGroup(const GroupSummary &group, bool selected, int place, bool dragged) {
    m_place = place;
    // The border width is added to the margins, 7 px normally and 8 px when selected, so a thicker
    // border does not eat into the padding.
    const qreal bw = selected ? 2 : 1;
    // Padding 6 inside the border.
    layout()->setContentsMargins(int(6 + bw), int(6 + bw), int(6 + bw), int(6 + bw));
    setBoxStyle({selected ? palette::kBlue50 : QColor(Qt::white),
                 selected ? palette::kBlue600 : palette::kGrey200, bw, 7, false});
    m_name->setLines(group.name, membersLine(group.memberCount, group.myRole));
    m_handle->setDraggable(place > 0);
    m_toggle->setText(place > 0 ? QStringLiteral("On") : QStringLiteral("Off"));
    m_toggle->setLook(place > 0 ? GroupsButton::Look::On : GroupsButton::Look::Off);
    m_toggle->setToolTip(place > 0 ? QStringLiteral("Hide this group from desktop")
                                   : QStringLiteral("Show this group on desktop"));
    setToolTip(place > 0 ? shownRowTooltip(place) : QString());
    setRowOpacity(this, dragged ? 0.6 : 1.0);
}

bool GroupRow::eventFilter(QObject *watched, QEvent *event) {
    // Pulling the name of a shown group away with the button held starts a
    // native drag of the row (a click still selects it).
    if (watched == m_name) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *e = static_cast<QMouseEvent *>(event);
            // A press with another button clears the flag, so it cannot begin a drag.
            m_pressed = e->button() == Qt::LeftButton;
            m_pressPos = e->position().toPoint();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            m_pressed = false;
        } else if (event->type() == QEvent::MouseMove && m_pressed && isShown()) {
            auto *e = static_cast<QMouseEvent *>(event);
            // The distance is the sum of both axes: with a start distance of 10, moving 6 across
            // and 4 down is enough.
            if ((e->position().toPoint() - m_pressPos).manhattanLength() >=
                QApplication::startDragDistance()) {
                // Clearing the flag first gives one drag signal per press. Raising the button
                // matters too: a release on a button that is not down emits no clicked, so the
                // drag does not also select the group.
                m_pressed = false;
                m_name->setDown(false);
                emit nativeDragStarted(m_groupId);
                // Consumed here, because the button's own move handling would press it down again
                // while the pointer is still over it.
                return true;
            }
        }
    }
    return StyledBox::eventFilter(watched, event);
}

} // namespace nookling::ui::groups
