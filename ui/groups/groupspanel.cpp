#include "ui/groups/groupspanel.h"

#include "core/logcategories.h"
#include "core/pageevents.h"
#include "ui/groups/grouprow.h"
#include "ui/groups/groupswidgets.h"
#include "ui/groups/memberrow.h"
#include "ui/panels/boxbutton.h"
#include "ui/panels/paneldragcontroller.h"
#include "ui/panels/statusrules.h"
#include "ui/scene/friendlists.h"

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace nookling::ui::groups {

namespace {

const QColor kInk(0x11, 0x18, 0x27);
const QColor kGrey500(0x6b, 0x72, 0x80);
const QColor kGrey600(0x4b, 0x55, 0x63);
const QColor kGrey700(0x37, 0x41, 0x51);
const QColor kGrey200(0xe5, 0xe7, 0xeb);
const QColor kGrey50(0xf9, 0xfa, 0xfb);
const QColor kRose(0x88, 0x13, 0x37);
constexpr int kPanelBottomGap = 40; // the panel stays this far above the window's bottom

QVBoxLayout *column(QWidget *owner, int spacing, QMargins margins = {}) {
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

QLabel *wrappedLabel(const QString &text, int pixelSize, const QColor &colour, QWidget *parent,
                     int weight = -1) {
    QLabel *label = makeLabel(text, pixelSize, colour, parent, weight);
    label->setWordWrap(true);
    return label;
}

QScrollArea *plainScrollArea(QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

int layoutHeight(QLayout *layout, int width) {
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                       : layout->totalSizeHint().height();
}

// Puts `rows` into `layout` from `offset` on, in this order, moving only
// when the order differs (so a row under the pointer is not re-added needlessly).
void placeRows(QVBoxLayout *layout, int offset, const QList<QWidget *> &rows) {
    bool same = layout->count() == offset + rows.size();
    for (int i = 0; same && i < rows.size(); ++i)
        same = layout->itemAt(offset + i)->widget() == rows[i];
    if (same)
        return;
    for (QWidget *row : rows)
        layout->removeWidget(row);
    while (layout->count() > offset) {
        QLayoutItem *item = layout->takeAt(offset);
        delete item;
    }
    for (QWidget *row : rows)
        layout->addWidget(row);
    layout->activate();
}

} // namespace

GroupsPanel::GroupsPanel(GroupsClient &client, FriendLists &lists, PageEvents &events,
                         GroupsPanelUser user, std::optional<QPoint> initialPosition,
                         QWidget *parent)
    : QWidget(parent), m_client(client), m_lists(lists), m_events(events), m_user(std::move(user)) {
    setProperty("nooklingRegion", QStringLiteral("groups-panel"));
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFixedWidth(kPanelWidth);
    setAcceptDrops(true);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(28);
    shadow->setOffset(0, 8);
    shadow->setColor(QColor(0, 0, 0, int(0.22 * 255 + 0.5)));
    setGraphicsEffect(shadow);

    // The whole panel scrolls when it is taller than the window allows.
    auto *outer = column(this, 0, QMargins(1, 1, 1, 1));
    m_scroll = plainScrollArea(this);
    m_content = new QWidget;
    m_column = column(m_content, 8, QMargins(10, 10, 10, 10));
    buildHeader(m_column);
    buildAccount(m_column);
    buildTabs(m_column);
    buildForms(m_column);
    buildList(m_column);
    buildManage(m_column);
    m_noticeLine = wrappedLabel(QString(), 11, kGrey600, m_content);
    m_noticeLine->setObjectName(QStringLiteral("notice"));
    m_errorLine = wrappedLabel(QStringLiteral("Could not load groups"), 11, kGrey600, m_content);
    m_column->addWidget(m_noticeLine);
    m_column->addWidget(m_errorLine);
    // Room to spare (while the panel's height catches up) goes below, not between lines.
    m_column->addStretch(1);
    m_scroll->setWidget(m_content);
    outer->addWidget(m_scroll);

    const QPoint start = initialPosition.value_or(
        defaultPanelPosition(parentWidget() ? parentWidget()->width() : 0));
    m_drag =
        new panels::PanelDragController(start, kPanelWidth, panels::kDefaultMinVisibleHeight, this);
    m_drag->attach(m_title);
    connect(m_drag, &panels::PanelDragController::positionChanged, this,
            [this](QPoint p) { move(p); });
    move(start);
    if (parentWidget())
        parentWidget()->installEventFilter(this);

    render();
    sessionChanged();
}

GroupsPanel::~GroupsPanel() {
    if (m_pointerDrag)
        qApp->removeEventFilter(this);
}

// --- building --------------------------------------------------------------------

void GroupsPanel::buildHeader(QVBoxLayout *col) {
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    m_title = makeLabel(QStringLiteral("Groups"), 13, kInk, m_content, 700);
    m_title->setContentsMargins(0, 3, 0, 3);
    m_title->setCursor(Qt::OpenHandCursor);
    m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_count = makeLabel(QString(), 11, kGrey500, m_content);
    m_count->setObjectName(QStringLiteral("groupCount"));
    auto *refresh =
        new GroupsButton(QStringLiteral("Refresh"), GroupsButton::Look::Header, m_content);
    auto *signOut =
        new GroupsButton(QStringLiteral("Sign out"), GroupsButton::Look::Header, m_content);
    auto *close = new GroupsButton(QStringLiteral("x"), GroupsButton::Look::Close, m_content);
    close->setAccessibleName(QStringLiteral("Close groups"));
    refresh->setObjectName(QStringLiteral("refresh"));
    signOut->setObjectName(QStringLiteral("signOut"));
    close->setObjectName(QStringLiteral("close"));
    connect(refresh, &QAbstractButton::clicked, this, &GroupsPanel::refreshAll);
    connect(signOut, &QAbstractButton::clicked, this, &GroupsPanel::signOutRequested);
    connect(close, &QAbstractButton::clicked, this, &GroupsPanel::closeRequested);
    row->addWidget(m_title, 1);
    row->addWidget(m_count);
    row->addWidget(refresh);
    row->addWidget(signOut);
    row->addWidget(close);
    col->addLayout(row);
}

void GroupsPanel::buildAccount(QVBoxLayout *col) {
    auto *box = new StyledBox({kGrey50, kGrey200, 1, 7, false}, m_content);
    box->setToolTip(m_user.id);
    // Its lines keep their height when the panel has room to spare.
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *lines = column(box, 2, QMargins(9, 7, 9, 7));
    lines->addWidget(makeLabel(QStringLiteral("Signed in as"), 11, kGrey600, box));
    m_accountLabel = new ElidedLabel(box);
    m_accountLabel->setFont(panels::pixelFont(12));
    m_accountLabel->setObjectName(QStringLiteral("accountLabel"));
    m_accountLabel->setFullText(accountLabel(m_user.email));
    lines->addWidget(m_accountLabel);
    QLabel *shortId = makeLabel(shortUserId(m_user.id), 10, kGrey500, box);
    shortId->setFont(monospaceFont(10));
    lines->addWidget(shortId);
    col->addWidget(box);
}

void GroupsPanel::buildTabs(QVBoxLayout *col) {
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    const QList<std::pair<QString, Tab>> tabs = {{QStringLiteral("Manage"), Tab::Manage},
                                                 {QStringLiteral("Create"), Tab::Create},
                                                 {QStringLiteral("Join"), Tab::Join}};
    for (const auto &[label, tab] : tabs) {
        auto *button = new GroupsButton(label, GroupsButton::Look::Tab, m_content);
        button->setObjectName(QStringLiteral("tab") + label);
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        connect(button, &QAbstractButton::clicked, this, [this, tab = tab] {
            m_tab = tab;
            render();
        });
        row->addWidget(button, 1);
        m_tabs << button;
    }
    col->addLayout(row);
}

void GroupsPanel::buildForms(QVBoxLayout *col) {
    auto form = [this](const QString &caption, const QString &objectName) {
        auto *w = new QWidget(m_content);
        w->setObjectName(objectName);
        column(w, 6)->addWidget(makeLabel(caption, 11, kGrey500, w));
        return w;
    };
    const QString nickPlaceholder = QStringLiteral("Your nickname in this group");

    m_createForm = form(QStringLiteral("Create a new group"), QStringLiteral("createForm"));
    m_createName = makeField(QStringLiteral("Group name"), kGroupNameLimit, m_createForm);
    m_createNick = makeField(nickPlaceholder, kNicknameLimit, m_createForm);
    auto *create =
        new GroupsButton(QStringLiteral("Create group"), GroupsButton::Look::Green, m_createForm);
    create->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_createName->setObjectName(QStringLiteral("createName"));
    m_createNick->setObjectName(QStringLiteral("createNickname"));
    create->setObjectName(QStringLiteral("createButton"));
    for (QWidget *w : {static_cast<QWidget *>(m_createName), static_cast<QWidget *>(m_createNick),
                       static_cast<QWidget *>(create)})
        m_createForm->layout()->addWidget(w);
    connect(create, &QAbstractButton::clicked, this, &GroupsPanel::createGroup);
    connect(m_createName, &QLineEdit::returnPressed, this, &GroupsPanel::createGroup);
    connect(m_createNick, &QLineEdit::returnPressed, this, &GroupsPanel::createGroup);
    col->addWidget(m_createForm);

    m_joinForm = form(QStringLiteral("Join existing group"), QStringLiteral("joinForm"));
    m_joinCode = makeCodeField(QStringLiteral("Invite code"), m_joinForm);
    m_joinNick = makeField(nickPlaceholder, kNicknameLimit, m_joinForm);
    auto *join =
        new GroupsButton(QStringLiteral("Join group"), GroupsButton::Look::Green, m_joinForm);
    join->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_joinCode->setObjectName(QStringLiteral("joinCode"));
    m_joinNick->setObjectName(QStringLiteral("joinNickname"));
    join->setObjectName(QStringLiteral("joinButton"));
    for (QWidget *w : {static_cast<QWidget *>(m_joinCode), static_cast<QWidget *>(m_joinNick),
                       static_cast<QWidget *>(join)})
        m_joinForm->layout()->addWidget(w);
    connect(join, &QAbstractButton::clicked, this, &GroupsPanel::joinGroup);
    connect(m_joinCode, &QLineEdit::returnPressed, this, &GroupsPanel::joinGroup);
    connect(m_joinNick, &QLineEdit::returnPressed, this, &GroupsPanel::joinGroup);
    col->addWidget(m_joinForm);

    m_empty = new StyledBox({QColor(), QColor(0xd1, 0xd5, 0xdb), 1, 7, true}, m_content);
    m_empty->setObjectName(QStringLiteral("emptyBox"));
    auto *lines = column(m_empty, 2, QMargins(11, 11, 11, 11));
    lines->addWidget(makeLabel(QStringLiteral("No groups yet"), 12, kGrey500, m_empty, 700));
    lines->addWidget(wrappedLabel(QStringLiteral("Create a group or join one with an invite code."),
                                  12, kGrey500, m_empty));
    col->addWidget(m_empty);
}

void GroupsPanel::buildList(QVBoxLayout *col) {
    m_listToggle = new GroupsButton(QString(), GroupsButton::Look::ListToggle, m_content);
    m_listToggle->setObjectName(QStringLiteral("listToggle"));
    m_listToggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_listToggle, &QAbstractButton::clicked, this, [this] {
        m_listOpen = !m_listOpen;
        render();
    });
    col->addWidget(m_listToggle);

    m_listScroll = plainScrollArea(m_content);
    m_listScroll->setObjectName(QStringLiteral("groupList"));
    auto *list = new QWidget;
    m_listRows = column(list, 6);
    auto *header = new QHBoxLayout;
    header->addWidget(makeLabel(QStringLiteral("Shown on desktop"), 11, kGrey500, list));
    header->addStretch(1);
    m_listCount = makeLabel(QString(), 11, kGrey700, list, 700);
    header->addWidget(m_listCount);
    m_listRows->addLayout(header);
    m_listScroll->setWidget(list);
    col->addWidget(m_listScroll);
}

void GroupsPanel::buildManage(QVBoxLayout *col) {
    m_manage = new QWidget(m_content);
    m_manage->setObjectName(QStringLiteral("manage"));
    m_manage->installEventFilter(this); // paints the top border
    auto *section = column(m_manage, 8, QMargins(0, 9, 0, 0));

    auto *title = new QVBoxLayout;
    title->setSpacing(2);
    m_groupName = new ElidedLabel(m_manage);
    m_groupName->setFont(panels::pixelFont(13, 700));
    m_groupName->setObjectName(QStringLiteral("groupName"));
    m_groupLine = makeLabel(QString(), 11, kGrey500, m_manage);
    title->addWidget(m_groupName);
    title->addWidget(m_groupLine);
    section->addLayout(title);

    m_renameRow = new QWidget(m_manage);
    auto *renameLayout = new QHBoxLayout(m_renameRow);
    renameLayout->setContentsMargins(0, 0, 0, 0);
    renameLayout->setSpacing(6);
    m_renameField = makeField(QStringLiteral("Group name"), kGroupNameLimit, m_renameRow);
    m_renameField->setObjectName(QStringLiteral("renameField"));
    auto *renameSave =
        new GroupsButton(QStringLiteral("Save"), GroupsButton::Look::Green, m_renameRow);
    renameSave->setObjectName(QStringLiteral("renameSave"));
    renameLayout->addWidget(m_renameField, 1);
    renameLayout->addWidget(renameSave);
    connect(renameSave, &QAbstractButton::clicked, this, &GroupsPanel::renameGroup);
    section->addWidget(m_renameRow);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    m_renameButton =
        new GroupsButton(QStringLiteral("Rename"), GroupsButton::Look::Plain, m_manage);
    m_inviteButton =
        new GroupsButton(QStringLiteral("Invite"), GroupsButton::Look::Green, m_manage);
    m_leaveButton = new GroupsButton(QStringLiteral("Leave"), GroupsButton::Look::Red, m_manage);
    m_renameButton->setObjectName(QStringLiteral("renameButton"));
    m_inviteButton->setObjectName(QStringLiteral("inviteButton"));
    m_leaveButton->setObjectName(QStringLiteral("leaveButton"));
    buttons->addWidget(m_renameButton);
    buttons->addWidget(m_inviteButton);
    buttons->addWidget(m_leaveButton);
    buttons->addStretch(1);
    connect(m_renameButton, &QAbstractButton::clicked, this, [this] {
        m_renaming = !m_renaming;
        render();
    });
    connect(m_inviteButton, &QAbstractButton::clicked, this, &GroupsPanel::createInvite);
    connect(m_leaveButton, &QAbstractButton::clicked, this, [this] {
        if (!m_detail)
            return;
        m_confirm =
            leaveKind(*m_detail, m_user.id) == LeaveKind::Delete ? Confirm::Delete : Confirm::Leave;
        render();
    });
    section->addLayout(buttons);

    m_confirmBox =
        new StyledBox({QColor(0xff, 0xf1, 0xf2), QColor(0xfe, 0xcd, 0xd3), 1, 7, false}, m_manage);
    m_confirmBox->setObjectName(QStringLiteral("confirmBox"));
    auto *confirm = column(m_confirmBox, 7, QMargins(11, 11, 11, 11));
    m_confirmTitle = wrappedLabel(QString(), 12, kRose, m_confirmBox, 700);
    m_confirmText = wrappedLabel(QString(), 12, kRose, m_confirmBox);
    m_confirmText->setObjectName(QStringLiteral("confirmText"));
    confirm->addWidget(m_confirmTitle);
    confirm->addWidget(m_confirmText);
    auto *confirmButtons = new QHBoxLayout;
    confirmButtons->setSpacing(6);
    confirmButtons->addStretch(1);
    auto *cancel =
        new GroupsButton(QStringLiteral("Cancel"), GroupsButton::Look::Plain, m_confirmBox);
    m_confirmButton = new GroupsButton(QString(), GroupsButton::Look::Red, m_confirmBox);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    m_confirmButton->setObjectName(QStringLiteral("confirmButton"));
    confirmButtons->addWidget(cancel);
    confirmButtons->addWidget(m_confirmButton);
    confirm->addLayout(confirmButtons);
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        m_confirm = Confirm::None;
        render();
    });
    connect(m_confirmButton, &QAbstractButton::clicked, this, &GroupsPanel::confirmLeave);
    section->addWidget(m_confirmBox);

    m_nickBlock = new QWidget(m_manage);
    auto *nick = column(m_nickBlock, 6);
    nick->addWidget(makeLabel(QStringLiteral("Your nickname here"), 11, kGrey500, m_nickBlock));
    auto *nickRow = new QHBoxLayout;
    nickRow->setSpacing(6);
    m_nickField =
        makeField(QStringLiteral("Your nickname in this group"), kNicknameLimit, m_nickBlock);
    m_nickField->setObjectName(QStringLiteral("nicknameField"));
    auto *nickSave =
        new GroupsButton(QStringLiteral("Save"), GroupsButton::Look::Plain, m_nickBlock);
    nickSave->setObjectName(QStringLiteral("nicknameSave"));
    nickRow->addWidget(m_nickField, 1);
    nickRow->addWidget(nickSave);
    nick->addLayout(nickRow);
    connect(nickSave, &QAbstractButton::clicked, this, &GroupsPanel::saveNickname);
    section->addWidget(m_nickBlock);

    auto *members = new QWidget(m_manage);
    members->setObjectName(QStringLiteral("members"));
    m_memberRows = column(members, 6);
    section->addWidget(members);

    m_inviteBlock = new QWidget(m_manage);
    auto *invite = column(m_inviteBlock, 6);
    invite->addWidget(makeLabel(QStringLiteral("Invite code"), 11, kGrey500, m_inviteBlock));
    m_inviteCode = new GroupsButton(QString(), GroupsButton::Look::InviteCode, m_inviteBlock);
    m_inviteCode->setObjectName(QStringLiteral("inviteCode"));
    m_inviteCode->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    invite->addWidget(m_inviteCode);
    connect(m_inviteCode, &QAbstractButton::clicked, this, &GroupsPanel::copyInviteCode);
    section->addWidget(m_inviteBlock);

    col->addWidget(m_manage);
}

// --- accessors -------------------------------------------------------------------

QPoint GroupsPanel::position() const {
    return m_drag->position();
}

QWidget *GroupsPanel::titleWidget() const {
    return m_title;
}

GroupRow *GroupsPanel::groupRow(const QString &groupId) const {
    return m_groupRows.value(groupId);
}

MemberRow *GroupsPanel::memberRow(const QString &userId) const {
    return m_memberRowsById.value(userId);
}

QStringList GroupsPanel::groupRowOrder() const {
    QStringList out;
    for (int i = 0; i < m_listRows->count(); ++i)
        if (auto *row = qobject_cast<GroupRow *>(m_listRows->itemAt(i)->widget()))
            out << row->groupId();
    return out;
}

QStringList GroupsPanel::memberRowOrder() const {
    QStringList out;
    for (int i = 0; i < m_memberRows->count(); ++i)
        if (auto *row = qobject_cast<MemberRow *>(m_memberRows->itemAt(i)->widget()))
            out << row->userId();
    return out;
}

void GroupsPanel::setVisible(bool visible) {
    QWidget::setVisible(visible && m_active);
}

// --- loading ---------------------------------------------------------------------

void GroupsPanel::sessionChanged() {
    m_active = m_client.hasSession();
    if (!m_active) {
        m_hiddenForSession = true;
        QWidget::setVisible(false);
        return;
    }
    if (m_hiddenForSession) {
        m_hiddenForSession = false;
        QWidget::setVisible(true);
    }
    loadList(std::nullopt, AfterList::DetailIfChanged);
}

GroupsClient::Done GroupsPanel::guarded(std::function<void(const net::PresenceResult &)> fn) {
    // Answers that arrive after the panel closed are dropped.
    return [self = QPointer<GroupsPanel>(this), fn = std::move(fn)](const net::PresenceResult &r) {
        if (self)
            fn(r);
    };
}

void GroupsPanel::loadList(const std::optional<QString> &preferred, AfterList after,
                           std::function<void()> then) {
    if (!m_client.hasSession())
        return;
    m_load = LoadState::Loading;
    render();
    m_client.listGroups(guarded([this, preferred, after, then](const net::PresenceResult &r) {
        const std::optional<QList<GroupSummary>> list =
            r.ok ? groupListFromJson(r.value) : std::nullopt;
        const std::optional<QString> previous = m_selected;
        if (!list) {
            qCCritical(log::lcGroups).noquote()
                << QStringLiteral("[GroupsPanel] failed to load groups: ") +
                       (r.ok ? QStringLiteral("the answer is not a list") : r.error);
            m_load = LoadState::Error;
        } else {
            m_groups = *list;
            const QStringList ids = groupIds(m_groups);
            m_selected = selectionAfterLoad(ids, preferred, m_selected);
            m_lists.setVisibleGroupIds(shownAfterLoad(m_lists.visibleGroupIds(), ids));
            if (m_groups.isEmpty())
                m_tab = Tab::Create;
            m_load = LoadState::Idle;
        }
        render();
        if (after == AfterList::Detail || m_selected != previous) {
            if (m_selected) {
                loadDetail(*m_selected, then);
                return;
            }
            m_detail.reset();
            render();
        }
        if (then)
            then();
    }));
}

void GroupsPanel::loadDetail(const QString &groupId, std::function<void()> then) {
    m_client.groupDetail(
        groupId, guarded([this, groupId, then](const net::PresenceResult &r) {
            const std::optional<GroupDetail> detail =
                r.ok ? GroupDetail::fromJson(r.value) : std::nullopt;
            // A detail that arrives after another group was selected is not shown.
            if (m_selected == groupId) {
                if (!detail) {
                    qCCritical(log::lcGroups).noquote()
                        << QStringLiteral("[GroupsPanel] failed to load group detail: ") +
                               (r.ok ? QStringLiteral("the answer is not a group detail")
                                     : r.error);
                    m_detail.reset();
                } else {
                    m_confirm = Confirm::None;
                    m_detail = *detail;
                    m_groups = withDetailCounts(m_groups, *detail, m_user.id);
                    setFieldText(m_renameField, detail->group.name);
                    const GroupMember *me = detail->member(m_user.id);
                    setFieldText(m_nickField, me ? me->displayName : QString());
                    MemberOrders orders = m_lists.memberOrders();
                    orders.insert(groupId,
                                  cleanedMemberOrder(storedMemberOrder(), detail->members));
                    m_lists.setMemberOrders(orders);
                }
                render();
            }
            if (then)
                then();
        }));
}

void GroupsPanel::selectGroup(const QString &groupId) {
    m_tab = Tab::Manage;
    m_renaming = false;
    if (m_selected != groupId) {
        m_selected = groupId;
        loadDetail(groupId);
    }
    render();
}

std::optional<QStringList> GroupsPanel::storedMemberOrder() const {
    if (!m_detail && !m_selected)
        return std::nullopt;
    const QString id = m_detail ? m_detail->group.id : *m_selected;
    const MemberOrders &orders = m_lists.memberOrders();
    if (!orders.contains(id))
        return std::nullopt;
    return orders.value(id);
}

QStringList GroupsPanel::orderedMemberIds() const {
    QStringList ids;
    if (m_detail)
        for (const GroupMember &m : orderedMembers(m_detail->members, storedMemberOrder()))
            ids << m.userId;
    return ids;
}

// --- actions ---------------------------------------------------------------------

void GroupsPanel::announce() {
    m_events.dispatch(kGroupsChangedEvent);
}

void GroupsPanel::setNotice(const std::optional<QString> &notice) {
    m_notice = notice;
    render();
}

void GroupsPanel::fail(const net::PresenceResult &result, const QString &fallback) {
    setNotice(result.error.isEmpty() ? fallback : result.error);
}

void GroupsPanel::refreshAll() {
    setNotice(std::nullopt);
    loadList(std::nullopt, AfterList::Detail);
}

void GroupsPanel::createGroup() {
    const QString name = m_createName->text().trimmed();
    if (name.isEmpty())
        return;
    setNotice(std::nullopt);
    m_client.createGroup(
        name, m_createNick->text().trimmed(), guarded([this](const net::PresenceResult &r) {
            const std::optional<GroupSummary> created =
                r.ok ? GroupSummary::fromJson(r.value) : std::nullopt;
            if (!created)
                return fail(r, QStringLiteral("Create failed"));
            m_groups = withCreatedGroup(m_groups, *created);
            m_selected = created->id;
            m_lists.setVisibleGroupIds(shownWithRoom(m_lists.visibleGroupIds(), created->id));
            render();
            loadList(created->id, AfterList::Detail, [this] {
                m_createName->clear();
                m_createNick->clear();
                m_tab = Tab::Manage;
                render();
                announce();
            });
        }));
}

void GroupsPanel::joinGroup() {
    const QString code = typedInviteCode(m_joinCode->text().trimmed());
    if (code.isEmpty())
        return;
    setNotice(std::nullopt);
    m_client.joinGroup(
        code, m_joinNick->text().trimmed(), guarded([this](const net::PresenceResult &r) {
            const std::optional<GroupSummary> joined =
                r.ok ? GroupSummary::fromJson(r.value.toObject().value(QStringLiteral("group")))
                     : std::nullopt;
            if (!joined)
                return fail(r, QStringLiteral("Join failed"));
            m_groups = withJoinedGroup(m_groups, *joined);
            m_selected = joined->id;
            m_lists.setVisibleGroupIds(shownWithRoom(m_lists.visibleGroupIds(), joined->id));
            render();
            loadList(joined->id, AfterList::Detail, [this] {
                m_joinCode->clear();
                m_joinNick->clear();
                m_tab = Tab::Manage;
                render();
                announce();
            });
        }));
}

void GroupsPanel::renameGroup() {
    const QString name = m_renameField->text().trimmed();
    if (!m_detail || name.isEmpty())
        return;
    setNotice(std::nullopt);
    m_client.renameGroup(m_detail->group.id, name, guarded([this](const net::PresenceResult &r) {
                             const std::optional<GroupSummary> renamed =
                                 r.ok ? GroupSummary::fromJson(r.value) : std::nullopt;
                             if (!renamed)
                                 return fail(r, QStringLiteral("Rename failed"));
                             m_groups = withRenamedGroup(m_groups, r.value.toObject());
                             if (m_detail && m_detail->group.id == renamed->id)
                                 m_detail->group = *renamed;
                             m_renaming = false;
                             render();
                         }));
}

void GroupsPanel::createInvite() {
    if (!m_detail)
        return;
    const QString groupId = m_detail->group.id;
    setNotice(std::nullopt);
    m_client.createInvite(groupId, guarded([this, groupId](const net::PresenceResult &r) {
                              const QJsonValue code = r.value.toObject()
                                                          .value(QStringLiteral("invite"))
                                                          .toObject()
                                                          .value(QStringLiteral("code"));
                              if (!r.ok || !code.isString())
                                  return fail(r, QStringLiteral("Invite failed"));
                              if (m_detail && m_detail->group.id == groupId)
                                  m_detail->inviteCode = code.toString();
                              render();
                          }));
}

void GroupsPanel::copyInviteCode() {
    if (!m_detail || !m_detail->inviteCode)
        return;
    const QString code = *m_detail->inviteCode;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard)
        clipboard->setText(code);
    // The clipboard may refuse the write; reading it back tells.
    const bool copied = clipboard && clipboard->text() == code;
    setNotice(copied ? QStringLiteral("Invite code copied") : QStringLiteral("Copy failed"));
}

void GroupsPanel::saveNickname() {
    const QString nickname = m_nickField->text().trimmed();
    if (!m_detail || nickname.isEmpty())
        return;
    const QString groupId = m_detail->group.id;
    setNotice(std::nullopt);
    m_client.setNickname(groupId, nickname, guarded([this, groupId](const net::PresenceResult &r) {
                             if (!r.ok)
                                 return fail(r, QStringLiteral("Nickname update failed"));
                             loadDetail(groupId,
                                        [this] { setNotice(QStringLiteral("Nickname updated")); });
                         }));
}

void GroupsPanel::confirmLeave() {
    if (!m_detail)
        return;
    const QString groupId = m_detail->group.id;
    // Decided again from the detail now, not from when the confirmation opened.
    const bool deleteGroup = leaveKind(*m_detail, m_user.id) == LeaveKind::Delete;
    setNotice(std::nullopt);
    m_client.leaveGroup(
        groupId, deleteGroup, guarded([this, groupId](const net::PresenceResult &r) {
            if (!r.ok)
                return fail(r, QStringLiteral("Leave failed"));
            const LeaveOutcome out = afterLeave(m_groups, m_lists.visibleGroupIds(), groupId);
            m_groups = out.groups;
            m_selected = out.selected;
            m_lists.setVisibleGroupIds(out.shown);
            m_detail.reset();
            m_confirm = Confirm::None;
            render();
            loadList(std::nullopt, AfterList::Detail, [this] { announce(); });
        }));
}

void GroupsPanel::toggleShown(const QString &groupId) {
    const ToggleOutcome out = groups::toggleShown(m_lists.visibleGroupIds(), groupId);
    m_lists.setVisibleGroupIds(out.shown);
    switch (out.notice) {
    case ToggleOutcome::Notice::Keep:
        break;
    case ToggleOutcome::Notice::Clear:
        m_notice.reset();
        break;
    case ToggleOutcome::Notice::ShownLimit:
        m_notice = kShownLimitNotice;
        break;
    }
    render();
}

void GroupsPanel::moveGroup(const QString &source, const QString &target, DropPosition position) {
    if (source == target)
        return;
    m_lists.setVisibleGroupIds(movedGroup(m_lists.visibleGroupIds(), source, target, position));
    render();
    announce();
}

void GroupsPanel::moveMember(const QString &source, const QString &target) {
    if (!m_detail || source == target)
        return;
    const QStringList ordered = orderedMemberIds();
    if (ordered.contains(source) && ordered.contains(target)) {
        MemberOrders orders = m_lists.memberOrders();
        orders.insert(m_detail->group.id, movedMember(ordered, source, target));
        m_lists.setMemberOrders(orders);
    }
    render();
    announce();
}

void GroupsPanel::toggleHidden(const QString &userId) {
    if (!m_detail || userId == m_user.id)
        return;
    m_lists.setHiddenFriendKeys(
        toggledHidden(m_lists.hiddenFriendKeys(), m_detail->group.id, userId));
    render();
    announce();
}

// --- dragging --------------------------------------------------------------------

void GroupsPanel::beginPointerDrag(DragKind kind, const QString &id) {
    m_dragged = Dragged{kind, id};
    m_lastOver.reset();
    if (!m_pointerDrag) {
        m_pointerDrag = true;
        qApp->installEventFilter(this);
    }
    render();
}

void GroupsPanel::endDrag() {
    if (m_pointerDrag) {
        m_pointerDrag = false;
        qApp->removeEventFilter(this);
    }
    const bool had = m_dragged.has_value();
    m_dragged.reset();
    m_lastOver.reset();
    if (had)
        render();
}

QWidget *GroupsPanel::rowAt(const QPoint &panelPos, DragKind kind, QRect *rowRect) const {
    const char *property = kind == DragKind::Group ? "visibleGroupId" : "memberUserId";
    for (QWidget *w = childAt(panelPos); w && w != this; w = w->parentWidget()) {
        if (w->property(property).isValid()) {
            if (rowRect)
                *rowRect = QRect(w->mapTo(this, QPoint(0, 0)), w->size());
            return w;
        }
    }
    return nullptr;
}

void GroupsPanel::dragOver(DragKind kind, const QString &source, QWidget *row, const QRect &rowRect,
                           int panelY, bool live) {
    const QString target =
        row->property(kind == DragKind::Group ? "visibleGroupId" : "memberUserId").toString();
    if (target == source)
        return;
    if (kind == DragKind::Group && !m_lists.visibleGroupIds().contains(target))
        return; // hidden groups are no drop targets
    const DragOver over{kind, source, target,
                        dropPositionAt(panelY, rowRect.top(), rowRect.height())};
    if (live && m_lastOver == over)
        return;
    m_lastOver = over;
    if (kind == DragKind::Group)
        moveGroup(source, target, over.position);
    else
        moveMember(source, target);
}

void GroupsPanel::pointerDragMove(const QPoint &globalPos) {
    if (!m_dragged)
        return;
    const QPoint p = mapFromGlobal(globalPos);
    QRect rowRect;
    if (QWidget *row = rowAt(p, m_dragged->kind, &rowRect))
        dragOver(m_dragged->kind, m_dragged->id, row, rowRect, p.y(), true);
}

void GroupsPanel::startNativeDrag(DragKind kind, const QString &id, QWidget *source) {
    m_dragged = Dragged{kind, id};
    m_lastOver.reset();
    render();
    QPointer<GroupsPanel> self(this);
    auto *drag = new QDrag(source);
    auto *mime = new QMimeData;
    mime->setText(id);
    drag->setMimeData(mime);
    drag->setPixmap(source->grab());
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    if (self)
        endDrag(); // the drag ended, dropped or not
}

// A plain-text drag may be dropped on a row of its kind: a shown group's id
// onto another shown group, a friend's user id onto a member of the shown group.
static bool acceptsNativeDrag(const QMimeData *mime) {
    return mime && mime->hasText() && !mime->text().isEmpty();
}

void GroupsPanel::dragEnterEvent(QDragEnterEvent *event) {
    if (!acceptsNativeDrag(event->mimeData()))
        return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void GroupsPanel::dragMoveEvent(QDragMoveEvent *event) {
    const QString id = event->mimeData()->text();
    const QPoint p = event->position().toPoint();
    const bool overGroup =
        m_lists.visibleGroupIds().contains(id) && rowAt(p, DragKind::Group, nullptr);
    const bool overMember =
        m_detail && m_detail->member(id) && id != m_user.id && rowAt(p, DragKind::Member, nullptr);
    if (!overGroup && !overMember)
        return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void GroupsPanel::dropEvent(QDropEvent *event) {
    const QString id = event->mimeData()->text();
    const QPoint p = event->position().toPoint();
    QRect rowRect;
    if (m_lists.visibleGroupIds().contains(id)) {
        if (QWidget *row = rowAt(p, DragKind::Group, &rowRect))
            dragOver(DragKind::Group, id, row, rowRect, p.y(), false);
    } else if (m_detail && m_detail->member(id) && id != m_user.id) {
        if (QWidget *row = rowAt(p, DragKind::Member, &rowRect))
            dragOver(DragKind::Member, id, row, rowRect, p.y(), false);
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    endDrag();
}

bool GroupsPanel::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_manage && event->type() == QEvent::Paint) {
        QPainter p(m_manage);
        p.setPen(kGrey200);
        p.drawLine(0, 0, m_manage->width(), 0);
        return false;
    }
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        updateHeight();
        return false;
    }
    // While a row is dragged by the pointer, moves anywhere in the window
    // reorder and the next release anywhere ends the drag. One event passes
    // several receivers on its way up; the handling is the same each time.
    if (m_pointerDrag && watched->isWidgetType()) {
        if (event->type() == QEvent::MouseMove)
            pointerDragMove(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
        else if (event->type() == QEvent::MouseButtonRelease)
            endDrag();
    }
    return QWidget::eventFilter(watched, event);
}

// --- showing the state -----------------------------------------------------------

void GroupsPanel::render() {
    const bool hasGroups = !m_groups.isEmpty();
    m_count->setText(groupCountText(m_load == LoadState::Loading, int(m_groups.size())));

    const QList<Tab> tabs = {Tab::Manage, Tab::Create, Tab::Join};
    for (int i = 0; i < tabs.size(); ++i) {
        m_tabs[i]->setLook(tabs[i] == m_tab ? GroupsButton::Look::TabActive
                                            : GroupsButton::Look::Tab);
        m_tabs[i]->setEnabled(tabs[i] != Tab::Manage || hasGroups);
    }
    m_createForm->setVisible(m_tab == Tab::Create);
    m_joinForm->setVisible(m_tab == Tab::Join);
    m_empty->setVisible(!hasGroups);

    const QStringList &shown = m_lists.visibleGroupIds();
    std::optional<QString> selectedName;
    if (m_selected)
        if (const GroupSummary *g = findGroup(m_groups, *m_selected))
            selectedName = g->name;
    m_listToggle->setVisible(hasGroups);
    m_listToggle->setText(listToggleText(m_listOpen, selectedName, int(shown.size())));
    m_listScroll->setVisible(hasGroups && m_listOpen);
    m_listCount->setText(QStringLiteral("%1/%2").arg(shown.size()).arg(kMaxShownGroups));
    renderGroupRows();

    renderManage();

    m_noticeLine->setVisible(m_notice.has_value());
    m_noticeLine->setText(m_notice.value_or(QString()));
    m_errorLine->setVisible(m_load == LoadState::Error);
    updateHeight();
    update();
}

void GroupsPanel::renderGroupRows() {
    const QStringList &shown = m_lists.visibleGroupIds();
    const QList<GroupSummary> ordered = orderedGroups(m_groups, shown);
    QList<QWidget *> rows;
    QSet<QString> present;
    for (const GroupSummary &g : ordered) {
        present.insert(g.id);
        GroupRow *row = m_groupRows.value(g.id);
        if (!row) {
            row = new GroupRow(g.id, m_listRows->parentWidget());
            connect(row, &GroupRow::dragStarted, this,
                    [this](const QString &id) { beginPointerDrag(DragKind::Group, id); });
            connect(row, &GroupRow::nativeDragStarted, this,
                    [this, row](const QString &id) { startNativeDrag(DragKind::Group, id, row); });
            connect(row, &GroupRow::selectRequested, this, &GroupsPanel::selectGroup);
            connect(row, &GroupRow::toggleRequested, this, &GroupsPanel::toggleShown);
            m_groupRows.insert(g.id, row);
        }
        const bool dragged =
            m_dragged && m_dragged->kind == DragKind::Group && m_dragged->id == g.id;
        row->setGroup(g, m_selected == g.id, int(shown.indexOf(g.id)) + 1, dragged);
        rows << row;
    }
    for (auto it = m_groupRows.begin(); it != m_groupRows.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        m_listRows->removeWidget(it.value());
        it.value()->hide();
        it.value()->deleteLater();
        it = m_groupRows.erase(it);
    }
    placeRows(m_listRows, 1, rows);
    for (QLayout *layout : m_listRows->parentWidget()->findChildren<QLayout *>())
        layout->invalidate();
    const int listHeight = layoutHeight(m_listRows, kPanelWidth - 22);
    m_listScroll->setFixedHeight(std::min(listHeight, kListMaxHeight));
}

void GroupsPanel::renderManage() {
    const bool show = m_tab == Tab::Manage && m_detail.has_value();
    m_manage->setVisible(show);
    if (!m_detail) {
        renderMembers();
        return;
    }
    const GroupDetail &d = *m_detail;
    const bool owner = d.isOwner(m_user.id);
    const GroupMember *me = d.member(m_user.id);
    m_groupName->setFullText(d.group.name);
    m_groupLine->setText(membersLine(int(d.members.size()), owner ? kRoleOwner : kRoleMember));
    m_renameRow->setVisible(owner && m_renaming);
    m_renameButton->setVisible(owner);
    m_inviteButton->setVisible(owner);
    const LeaveKind kind = leaveKind(d, m_user.id);
    m_leaveButton->setText(leaveButtonText(kind));
    m_leaveButton->updateGeometry();

    m_confirmBox->setVisible(m_confirm != Confirm::None);
    if (m_confirm != Confirm::None) {
        const LeaveKind pending =
            m_confirm == Confirm::Delete ? LeaveKind::Delete : LeaveKind::Leave;
        m_confirmTitle->setText(confirmTitle(pending, d.group.name));
        m_confirmText->setText(confirmText(pending, owner));
        m_confirmButton->setText(confirmButtonText(pending));
        m_confirmButton->updateGeometry();
    }
    m_nickBlock->setVisible(me != nullptr);
    renderMembers();
    m_inviteBlock->setVisible(owner && d.inviteCode.has_value());
    m_inviteCode->setText(d.inviteCode.value_or(QString()));
}

void GroupsPanel::renderMembers() {
    QList<QWidget *> rows;
    QSet<QString> present;
    if (m_detail) {
        const QStringList &hidden = m_lists.hiddenFriendKeys();
        for (const GroupMember &m : orderedMembers(m_detail->members, storedMemberOrder())) {
            present.insert(m.userId);
            MemberRow *row = m_memberRowsById.value(m.userId);
            if (!row) {
                row = new MemberRow(m.userId, m_memberRows->parentWidget());
                connect(row, &MemberRow::dragStarted, this,
                        [this](const QString &id) { beginPointerDrag(DragKind::Member, id); });
                connect(row, &MemberRow::hideToggleRequested, this, &GroupsPanel::toggleHidden);
                m_memberRowsById.insert(m.userId, row);
            }
            const bool dragged =
                m_dragged && m_dragged->kind == DragKind::Member && m_dragged->id == m.userId;
            row->setMember(m, m.userId == m_user.id,
                           hidden.contains(friendKey(m_detail->group.id, m.userId)), dragged);
            rows << row;
        }
    }
    for (auto it = m_memberRowsById.begin(); it != m_memberRowsById.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        m_memberRows->removeWidget(it.value());
        it.value()->hide();
        it.value()->deleteLater();
        it = m_memberRowsById.erase(it);
    }
    placeRows(m_memberRows, 0, rows);
}

void GroupsPanel::updateHeight() {
    // Layouts settle over later turns of the event loop; measuring now needs
    // every cached size of the content dropped first.
    for (QLayout *layout : m_content->findChildren<QLayout *>())
        layout->invalidate();
    const int contentHeight = layoutHeight(m_column, kPanelWidth - 2) + 2;
    int height = contentHeight;
    if (parentWidget())
        height = std::min(height, std::max(0, parentWidget()->height() - kPanelBottomGap));
    setFixedHeight(height);
}

void GroupsPanel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(17, 24, 39, int(0.12 * 255 + 0.5)), 1));
    p.setBrush(QColor(255, 255, 255, int(0.97 * 255 + 0.5)));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
}

} // namespace nookling::ui::groups
