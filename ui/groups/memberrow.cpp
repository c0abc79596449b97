/*
 * Shows one group member as a boxed row and reports what the user asks for without acting on it.
 * setMember pushes in the whole state at each refresh. A left press emits dragStarted, while a
 * right-click and the Unhide button both emit hideToggleRequested; the row looks different only
 * once setMember is called with the new state.
 */
#include "ui/groups/memberrow.h"

#include "ui/groups/grouprow.h"
#include "ui/panels/palette.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMouseEvent>

namespace nookling::ui::groups {

namespace {

void setTextColour(QWidget *w, const QColor &colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, colour);
    w->setPalette(pal);
}
} // namespace

MemberRow::MemberRow(const QString &userId, QWidget *parent)
    : StyledBox({Qt::white, palette::kGrey100, 1, 7, false}, parent), m_userId(userId) {
    setProperty("memberUserId", userId);
    // Qt otherwise shows tooltips only in an active window.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(9, 7, 9, 7); // padding 6 8 inside a 1-px border
    row->setSpacing(8);
    m_name = new ElidedLabel(this);
    m_name->setFont(panels::pixelFont(12));
    m_role = makeLabel(QString(), 11, palette::kGrey500, this);
    m_unhide = new GroupsButton(QStringLiteral("Unhide"), GroupsButton::Look::Unhide, this);
    m_unhide->hide();
    row->addWidget(m_name, 1);
    row->addWidget(m_role);
    row->addWidget(m_unhide);
    connect(m_unhide, &QAbstractButton::clicked, this,
            [this] { emit hideToggleRequested(m_userId); });
}

QString MemberRow::roleText() const {
    // Asks whether the label would show if the row did, so the answer also holds while the row
    // itself is not on screen.
    return m_role->isVisibleTo(this) ? m_role->text() : QString();
}

void MemberRow::setMember(const GroupMember &member, bool mine, bool hidden, bool dragged) {
    m_mine = mine;
    // My own row ignores `hidden`: it keeps its role text and never offers Unhide.
    m_hidden = hidden && !mine;
    m_name->setFullText(memberRowText(member, mine));
    m_role->setText(member.role);
    m_role->setVisible(!m_hidden);
    m_unhide->setVisible(m_hidden);
    if (m_hidden)
        setBoxStyle({palette::kGrey50, palette::kGrey300, 1, 7, true});
    else if (mine)
        setBoxStyle({palette::kGrey50, palette::kGrey100, 1, 7, false});
    else
        setBoxStyle({Qt::white, palette::kGrey100, 1, 7, false});
    setTextColour(m_name, mine ? palette::kGrey500 : palette::kInk);
    setCursor(mine ? Qt::ArrowCursor : Qt::OpenHandCursor);
    setToolTip(mine ? QStringLiteral("You stay fixed and are not rendered as a friend avatar")
                    : QStringLiteral("Drag to reorder. Right-click to hide/show on desktop."));
    // Dragging wins over hiding, so a hidden row being dragged gets 0.6, not 0.72.
    setRowOpacity(this, dragged ? 0.6 : m_hidden ? 0.72 : 1.0);
}

void MemberRow::mousePressEvent(QMouseEvent *event) {
    // Other buttons, and any press on my own row, go to the base class and start no drag.
    if (event->button() == Qt::LeftButton && !m_mine) {
        event->accept();
        emit dragStarted(m_userId);
        return;
    }
    StyledBox::mousePressEvent(event);
}

void MemberRow::contextMenuEvent(QContextMenuEvent *event) {
    // No menu: a right-click on a friend's row hides or shows them.
    event->accept();
    if (!m_mine)
        emit hideToggleRequested(m_userId);
}

} // namespace nookling::ui::groups
