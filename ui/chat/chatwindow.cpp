/*
 * Builds and runs one chat window: a title bar, a stage with the participants' cats, a message
 * feed and a composer in one column, with a resize grip on top. Session data enters through
 * setSessionState(), which derives m_view and refreshes the title, stage and feed from it. Input
 * leaves through the callbacks; a sent message is not added to the feed here, but shows once a
 * later state holds it. The scroll bar handlers, the glide timer and rebuildFeed() share
 * m_stickToBottom to settle who moves the feed. Drags run through eventFilter(), which listens to
 * the whole application while one lasts.
 */
#include "ui/chat/chatwindow.h"

#include "ui/chat/chatwidgets.h"
#include "ui/panels/palette.h"
#include "ui/sprites/devicepicture.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace nookling::ui::chat {

namespace {

// The radius of the window's outer outline. Bands use one less, as they lie inside the 1 px
// border, and frameRing() one more, so its corner squares hold the whole curve.
constexpr int kRadius = 8;
constexpr int kTitleHeight = 34;
// Less the 8 px margins and the 6 px gap set in buildComposer(), this leaves 76 px for the input
// and the row under it.
constexpr int kComposerHeight = 98;
constexpr int kGripSize = 14;

// A band of the window that fills itself, rounding the window's corners
// where it touches them.
class Band : public QWidget {
public:
    // Bits naming the corners to round; draw() squares off the halves whose bit is missing.
    enum Corners { None = 0, Top = 1, Bottom = 2 };
    Band(Corners corners, QWidget *parent) : QWidget(parent), m_corners(corners) {
        setAttribute(Qt::WA_TranslucentBackground);
        // A band without rounded corners covers its whole rectangle, so what
        // repaints on it (the stage's cats) never repaints the window below.
        if (corners == None)
            setAttribute(Qt::WA_OpaquePaintEvent);
    }
    // Gets the band's rectangle and returns its brush; with none set, nothing is filled. Set this
    // and topBorder before the first paint, as the drawing is kept per size and a later change
    // would not show by itself.
    std::function<QBrush(const QRect &)> fill;
    QColor topBorder;

protected:
    void paintEvent(QPaintEvent *event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        m_picture.paint(
            p, rect(), [this](QPainter &q) { draw(q); }, event->region());
    }

private:
    void draw(QPainter &p) const {
        const QRectF r = rect();
        const qreal rad = kRadius - 1;
        QPainterPath path;
        // The path is a fully rounded rectangle plus a plain rectangle over each half that must
        // stay square. For the title bar (Top) only the lower half is added, so its bottom corners
        // are filled in. The pieces overlap, and with the default odd-even rule the overlaps would
        // turn into holes.
        path.setFillRule(Qt::WindingFill);
        path.addRoundedRect(r, rad, rad);
        if (!(m_corners & Top))
            path.addRect(r.adjusted(0, 0, 0, -r.height() / 2));
        if (!(m_corners & Bottom))
            path.addRect(r.adjusted(0, r.height() / 2, 0, 0));
        p.fillPath(path.simplified(), fill ? fill(rect()) : QBrush());
        if (topBorder.isValid()) {
            // Without antialiasing the line stays one sharp pixel row instead of a blur over two.
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(topBorder);
            p.drawLine(0, 0, width(), 0);
        }
    }

    int m_corners;
    // Drawn once per size: the fill and border go through Qt's span fillers
    // (and its thread pool) when painted directly.
    DevicePicture m_picture;
};

class Grip : public QWidget {
public:
    explicit Grip(QWidget *parent) : QWidget(parent) {
        setFixedSize(kGripSize, kGripSize);
        setCursor(Qt::SizeFDiagCursor);
        setAttribute(Qt::WA_TranslucentBackground);
        setToolTip(QStringLiteral("Resize"));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(QPen(palette::kChatResizeGrip, 1));
        // Three parallel diagonals, for i = 4, 8 and 12. At 14 px the shortest runs from (12, 8)
        // to (8, 12) and the longest from (12, 0) to (0, 12).
        for (int i = 4; i <= 12; i += 4)
            p.drawLine(width() - 2, height() - 2 - i, width() - 2 - i, height() - 2);
    }
};

// Sums up what the stage is built from, so setSessionState() can tell whether it must be rebuilt.
// Anything new the stage shows has to go into this key, or a change to it will leave the old stage
// standing.
QString stageKey(const SessionState &state, const QString &selfUserId) {
    // Sorted, so the same people in another order give the same key and cause no rebuild.
    QStringList left(state.leftUserIds.begin(), state.leftUserIds.end());
    left.sort();
    return QString::fromUtf8(
               QJsonDocument(state.session.value(QStringLiteral("participants")).toArray())
                   .toJson(QJsonDocument::Compact)) +
           u'|' + state.session.value(QStringLiteral("kind")).toString() + u'|' + left.join(u',') +
           u'|' + selfUserId;
}

} // namespace

// The order matters: the build functions create the widgets that counterText() and
// setSessionState() use, and the grip must exist before resizeEvent() can place it. The 1 px
// column margins leave the window's border uncovered.
ChatWindow::ChatWindow(const SessionState &state, int offsetIndex, const QString &selfUserId,
                       Scheduler &scheduler, const SpriteLibrary *sprites, Callbacks callbacks,
                       QWidget *parent)
    : QWidget(parent), m_state(state), m_selfUserId(selfUserId), m_scheduler(scheduler),
      m_sprites(sprites), m_callbacks(std::move(callbacks)), m_typingTimer(scheduler),
      m_scrollTimer(scheduler) {
    setObjectName(QStringLiteral("nookling-chat-window"));
    setProperty("nooklingRegion", QStringLiteral("chat-window"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMinimumSize(kMinWindowWidth, kMinWindowHeight);
    setFont(chatFont(13));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    column->addWidget(buildTitleBar());
    column->addWidget(buildStage());
    column->addWidget(buildFeed(), 1);
    column->addWidget(buildComposer());

    m_grip = new Grip(this);
    m_grip->setObjectName(QStringLiteral("chat-resize-grip"));
    m_grip->installEventFilter(this);

    // Without a parent there is no area to fit into, so a 1280 x 800 one is assumed.
    const QSize area = parent ? parent->size() : QSize(1280, 800);
    resize(initialWindowSize(area));
    move(initialWindowPosition(area, offsetIndex));
    m_counter->setText(counterText());
    setSessionState(state, selfUserId);
}

QWidget *ChatWindow::buildTitleBar() {
    auto *title = new Band(Band::Top, this);
    title->fill = [](const QRect &) { return QBrush(QColor(0x1f, 0x29, 0x37)); };
    title->setObjectName(QStringLiteral("nookling-chat-titlebar"));
    title->setFixedHeight(kTitleHeight);
    title->setCursor(Qt::OpenHandCursor);
    auto *titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(12, 0, 8, 0);
    // Empty until setSessionState() fills in the title.
    m_title = new ElidedLabel(QString(), chatFont(13, true), QColor(0xf9, 0xfa, 0xfb),
                              Qt::AlignLeft, title);
    titleRow->addWidget(m_title, 1);
    m_close = new QPushButton(QStringLiteral("x"), title);
    m_close->setObjectName(QStringLiteral("nookling-chat-icon-button"));
    m_close->setAccessibleName(QStringLiteral("Close chat"));
    m_close->setToolTip(QStringLiteral("Close chat"));
    m_close->setFixedSize(24, 24);
    // A click on the button, or a drag begun on it, leaves the keyboard focus in the message
    // input.
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setStyleSheet(
        QStringLiteral("QPushButton { background: rgba(255,255,255,31); border: 1px solid "
                       "rgba(255,255,255,56);"
                       " border-radius: 6px; color: %1; font-size: 13px; padding: 0; }")
            .arg(palette::kGrey50.name()));
    titleRow->addWidget(m_close);
    m_titleBar = title;
    // The bar and its button are both watched, as eventFilter() starts a move from either but
    // treats the press differently.
    title->installEventFilter(this);
    m_close->installEventFilter(this);
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_callbacks.onClose)
            m_callbacks.onClose();
    });

    return title;
}

QWidget *ChatWindow::buildStage() {
    auto *stage = new Band(Band::None, this);
    stage->fill = [](const QRect &r) {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, QColor(0xe0, 0xf2, 0xfe));
        g.setColorAt(1, QColor(0xdc, 0xfc, 0xe7));
        return QBrush(g);
    };
    stage->setObjectName(QStringLiteral("nookling-chat-stage"));
    // Fixed in height, so extra window height goes to the feed, the one row with a stretch.
    // rebuildStage() sets the least height and fills the band.
    stage->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_stage = stage;

    return stage;
}

QWidget *ChatWindow::buildFeed() {
    m_feedScroll = new QScrollArea(this);
    m_feedScroll->setObjectName(QStringLiteral("nookling-chat-feed"));
    m_feedScroll->setFrameShape(QFrame::NoFrame);
    m_feedScroll->setWidgetResizable(true);
    m_feedScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_feedScroll->setMinimumHeight(96);
    m_feedScroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: %1; }").arg(palette::kWhite.name()));
    // Made without a parent: setWidget() below takes ownership. It is called after the layout is
    // in place, as QScrollArea needs that to size its content.
    m_feed = new QWidget;
    m_feed->setObjectName(QStringLiteral("chat-feed-content"));
    m_feed->setStyleSheet(
        QStringLiteral("#chat-feed-content { background: %1; }").arg(palette::kWhite.name()));
    // Opaque, so the feed's glide moves the pixels already drawn and paints
    // only the strip that scrolls into view, not the whole feed every frame.
    {
        QPalette white = m_feed->palette();
        white.setColor(QPalette::Window, QColor(0xff, 0xff, 0xff));
        m_feed->setPalette(white);
        m_feed->setAutoFillBackground(true);
    }
    m_feedLayout = new QVBoxLayout(m_feed);
    m_feedLayout->setContentsMargins(10, 10, 10, 10);
    m_feedLayout->setSpacing(6);
    // The stretch stays the last item and rows are inserted before it, so a short chat sits at the
    // top with the free space below.
    m_feedLayout->addStretch(1);
    m_feedScroll->setWidget(m_feed);
    // A slim bar in flat, opaque colours: Fusion's gradients and lines are
    // filled span by span through Qt's thread pool at every step of the
    // feed's glide, flat opaque rectangles are plain fills.
    m_feedScroll->setVerticalScrollBar(new FeedScrollBar);
    // Fetched after the swap: setVerticalScrollBar() deletes the previous bar, and connections
    // made to that one would be lost with it.
    QScrollBar *bar = m_feedScroll->verticalScrollBar();
    // Rows get their heights only when the layout runs, after rebuildFeed() has returned. This
    // follows the bottom once the range is known, and again when a resize changes it.
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int max) {
        // While gliding, the next frame aims at the new bottom.
        if (m_stickToBottom && !m_scrollTimer.isActive())
            m_feedScroll->verticalScrollBar()->setValue(max);
    });
    connect(bar, &QScrollBar::valueChanged, this, [this] {
        // The glide's own frames leave this to its end.
        if (!m_gliding)
            releaseHiddenRowPictures();
    });
    // Emitted for wheel, key and mouse actions on the bar but not for setValue(), so only the
    // user's own scrolling ends the glide and the following of the bottom. The next message or
    // typing change turns it on again in scrollToBottomSoon().
    connect(bar, &QScrollBar::actionTriggered, this, [this] {
        m_stickToBottom = false;
        m_scrollTimer.stop();
    });

    return m_feedScroll;
}

QWidget *ChatWindow::buildComposer() {
    auto *composer = new Band(Band::Bottom, this);
    m_composer = composer;
    composer->fill = [](const QRect &) { return QBrush(QColor(0xf1, 0xf5, 0xf9)); };
    composer->topBorder = palette::kChatComposerBorder;
    composer->setObjectName(QStringLiteral("nookling-chat-composer"));
    composer->setFixedHeight(kComposerHeight);
    auto *composerColumn = new QVBoxLayout(composer);
    composerColumn->setContentsMargins(8, 8, 8, 8);
    composerColumn->setSpacing(6);
    m_input = new QPlainTextEdit(composer);
    m_input->setObjectName(QStringLiteral("nookling-chat-input"));
    m_input->setMinimumHeight(42);
    m_input->setTabChangesFocus(true);
    m_input->setFont(chatFont(13));
    m_input->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid rgba(15,23,42,46);"
                       " border-radius: 7px; color: %2; padding: 3px; }")
            .arg(palette::kWhite.name(), palette::kInk.name()));
    // Lets eventFilter() take Enter before the editor turns it into a new line.
    m_input->installEventFilter(this);
    connect(m_input, &QPlainTextEdit::textChanged, this, &ChatWindow::onTextChanged);
    composerColumn->addWidget(m_input, 1);
    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    m_counter = new QLabel(composer);
    m_counter->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px;").arg(palette::kSlate500.name()));
    actions->addWidget(m_counter);
    actions->addStretch(1);
    m_send = makeChatButton(QStringLiteral("Send"), true, composer);
    connect(m_send, &QPushButton::clicked, this, &ChatWindow::send);
    actions->addWidget(m_send);
    composerColumn->addLayout(actions);

    return composer;
}

// A window destroyed in the middle of a drag still has its filter on the application.
ChatWindow::~ChatWindow() {
    if (m_gesture != Gesture::None)
        qApp->removeEventFilter(this);
}

// The view is derived first, as everything after it reads m_view. The stage is rebuilt only when
// its key changes, so new messages and typing leave the cats alone; the feed does its own
// comparing on each call.
void ChatWindow::setSessionState(const SessionState &state, const QString &selfUserId) {
    m_state = state;
    m_selfUserId = selfUserId;
    m_view = windowView(m_state, m_selfUserId);
    m_title->setText(m_view.title);
    const QString key = stageKey(m_state, m_selfUserId);
    if (key != m_stageKey) {
        m_stageKey = key;
        rebuildStage();
    }
    rebuildFeed();
}

// Counts UTF-16 units, as QString::size() does, so an emoji outside the basic plane counts as 2.
QString ChatWindow::counterText() const {
    return QStringLiteral("%1/%2").arg(m_input->toPlainText().size()).arg(kMessageLimit);
}

QString ChatWindow::stageText() const {
    return m_view.stageText;
}

QWidget *ChatWindow::feedArea() const {
    return m_feedScroll;
}

// The rows in child order, which is the order they were made in. rebuildFeed() relies on this
// matching the order on screen, so rows must not be raised, lowered or inserted ahead of kept
// ones.
QList<FeedRow *> ChatWindow::feedRows() const {
    return m_feed->findChildren<FeedRow *>(QString(), Qt::FindDirectChildrenOnly);
}

void ChatWindow::rebuildStage() {
    // The old layout has to go first, as a widget takes no second one while it has a layout.
    // Deleting a layout does not delete the widgets it placed, so the loop below does that.
    delete m_stage->layout();
    for (QWidget *child : m_stage->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    auto *grid = new QGridLayout(m_stage);
    grid->setContentsMargins(12, 8, 12, 8);
    grid->setSpacing(0);
    auto *text = new QLabel(m_view.stageText, m_stage);
    text->setObjectName(QStringLiteral("nookling-chat-stage-status"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    // Parented to the stage, so the next rebuild finds and deletes it.
    const auto avatar = [&](const QJsonObject &person, bool faded) {
        return new ChatAvatar(person, faded, m_sprites, m_scheduler, m_stage);
    };
    const auto left = [&](const QJsonObject &p) {
        return m_state.leftUserIds.contains(p.value(QStringLiteral("user_id")).toString());
    };
    // Groups put the status text in the middle column across both rows, with cats in the corners;
    // otherwise there is one row with the peer on the left and the user on the right.
    if (m_view.group) {
        grid->setColumnMinimumWidth(0, 86);
        grid->setColumnMinimumWidth(2, 86);
        grid->setColumnStretch(1, 1);
        grid->setRowStretch(0, 1);
        grid->setRowStretch(1, 1);
        m_stage->setMinimumHeight(132);
        text->setStyleSheet(
            QStringLiteral("background: rgba(255,255,255,173); border: 1px solid rgba(15,23,42,20);"
                           " border-radius: 8px; padding: 6px 8px; color: %1; font-size: 12px;")
                .arg(palette::kSlate500.name()));
        // Shrinks to its text, up to 150 wide.
        text->setMaximumWidth(150);
        // The 18 is the style's 8 px padding and 1 px border on both sides. Text 80 px wide gives
        // a least width of 98; text 200 px wide stops at 150 and wraps.
        text->setMinimumWidth(
            std::min(150, QFontMetrics(chatFont(12)).horizontalAdvance(m_view.stageText) + 18));
        grid->addWidget(text, 0, 1, 2, 1, Qt::AlignCenter);
        for (int n = 0; n < m_view.groupSlots.size(); ++n) {
            const QJsonObject &p = m_view.groupSlots[n];
            ChatAvatar *a = avatar(p, left(p));
            a->setProperty("slot", n);
            // Slots 0 to 3 land at (row, column) (0, 0), (0, 2), (1, 0) and (1, 2); column 1
            // belongs to the text.
            grid->addWidget(a, n / 2, (n % 2) * 2, Qt::AlignCenter);
        }
    } else {
        // Equal side columns keep the text centred, even when there is no peer and the left one is
        // empty.
        grid->setColumnMinimumWidth(0, 96);
        grid->setColumnMinimumWidth(2, 96);
        grid->setColumnStretch(1, 1);
        m_stage->setMinimumHeight(112);
        text->setStyleSheet(
            QStringLiteral("color: %1; font-size: 12px;").arg(palette::kSlate500.name()));
        grid->addWidget(text, 0, 1, Qt::AlignCenter);
        if (m_view.peer)
            grid->addWidget(avatar(*m_view.peer, m_view.peerLeft), 0, 0,
                            Qt::AlignLeft | Qt::AlignBottom);
        // The user's own cat is drawn even if the view has no self, then under the name "Friend",
        // and is not faded.
        ChatAvatar *self = avatar(m_view.self.value_or(QJsonObject{
                                      {QStringLiteral("display_name"), QStringLiteral("Friend")}}),
                                  false);
        grid->addWidget(self, 0, 2, Qt::AlignRight | Qt::AlignBottom);
    }
}

// Works out the full list of rows the feed should show, then changes the widgets only from the
// first difference on.
void ChatWindow::rebuildFeed() {
    const QString selfId =
        m_view.self ? m_view.self->value(QStringLiteral("user_id")).toString() : QString();
    QHash<QString, QString> names;
    for (const QJsonObject &p : m_view.others)
        names.insert(p.value(QStringLiteral("user_id")).toString(), displayName(p));
    struct Row {
        FeedRow::Kind kind;
        QString text;
        QString sender;
    };
    QList<Row> wanted;
    wanted.reserve(m_state.messages.size() + 1);
    for (const QJsonObject &m : m_state.messages) {
        const QString from = m.value(QStringLiteral("from_user_id")).toString();
        // The system kind is tested first, so a system message carrying the user's own id still
        // becomes a system line. Self also requires m_view.self: without it selfId is empty and
        // would match a message with no sender id.
        FeedRow::Kind kind = FeedRow::Kind::Other;
        if (m.value(QStringLiteral("kind")).toString() == QStringLiteral("system"))
            kind = FeedRow::Kind::System;
        else if (m_view.self && from == selfId)
            kind = FeedRow::Kind::Self;
        // Only other people's bubbles in a group carry a name; an id not among the others gives an
        // empty one.
        const QString sender =
            kind == FeedRow::Kind::Other && m_view.group ? names.value(from) : QString();
        wanted.append({kind, m.value(QStringLiteral("body")).toString(), sender});
    }
    // The typing row is last in the list, so a message that arrives while it shows replaces it
    // rather than landing below it.
    const std::optional<QString> typing = typingRowText(m_view);
    if (typing)
        wanted.append({FeedRow::Kind::Typing, *typing, QString()});
    // Messages only ever come after the ones shown, so the rows that still
    // match are kept and only the tail is made again: a long chat does not
    // rebuild its whole feed for every message or typing change.
    const QList<FeedRow *> rows = feedRows();
    // Counts the leading rows that match in kind, text and sender. With A, B and the typing row
    // shown and A, B, C wanted, two are kept, the typing row is deleted and C is inserted at index
    // 2.
    qsizetype kept = 0;
    while (kept < rows.size() && kept < wanted.size() && rows[kept]->kind() == wanted[kept].kind &&
           rows[kept]->text() == wanted[kept].text &&
           rows[kept]->senderName() == wanted[kept].sender)
        ++kept;
    // The stale tail goes before the new rows come, so that index i in the layout is again row i,
    // ahead of the stretch.
    for (qsizetype i = kept; i < rows.size(); ++i)
        delete rows[i];
    for (qsizetype i = kept; i < wanted.size(); ++i)
        m_feedLayout->insertWidget(
            int(i), new FeedRow(wanted[i].kind, wanted[i].text, wanted[i].sender, m_feed));
    const int count = int(m_state.messages.size());
    if (m_shownMessages < 0) { // a new window opens at the end of its history
        m_stickToBottom = true;
        // The new rows are not laid out yet, so this maximum may still be too small;
        // m_stickToBottom lets the rangeChanged handler finish the jump.
        m_feedScroll->verticalScrollBar()->setValue(m_feedScroll->verticalScrollBar()->maximum());
    } else if (count != m_shownMessages || typing.has_value() != m_shownTyping) {
        // Also brings back a user who had scrolled up. A state with the same message count and
        // typing status starts no glide.
        scrollToBottomSoon();
    }
    m_shownMessages = count;
    m_shownTyping = typing.has_value();
}

// Starts a glide from the current position. The running timer also holds back the rangeChanged
// handler, which would otherwise jump to the new bottom and leave nothing to glide over.
void ChatWindow::scrollToBottomSoon() {
    m_stickToBottom = true;
    m_scrollFrom = m_feedScroll->verticalScrollBar()->value();
    m_scrollStartMs = m_scheduler.monotonicMs();
    // Every frame of a glide under another window repaints both windows
    // whole (Qt moves pixels only where nothing lies above); where it cannot
    // be seen, the first frame goes straight to the bottom.
    if (feedVisibleShare() < kGlideVisibleShare)
        m_scrollStartMs -= kFeedScrollMs;
    // The new rows are laid out before the first frame, so it already sees
    // the new bottom.
    m_scrollTimer.start(0, [this] { stepFeedScroll(); });
}

void ChatWindow::releaseHiddenRowPictures() {
    // A row keeps a picture of its bubble while it may be painted again; a
    // long chat would otherwise hold one for every message it ever showed.
    // Rows within a screen of the view keep theirs for the next scroll.
    const int view = m_feedScroll->viewport()->height();
    const int top = m_feedScroll->verticalScrollBar()->value();
    // One view height above the visible part, the part itself and one below. With a 300 px view
    // scrolled to 1000, rows touching 700 to 1599 keep their pictures and one at 650 to 689 loses
    // its own.
    const QRect kept(0, top - view, m_feed->width(), 3 * view);
    for (FeedRow *row : feedRows())
        if (!row->geometry().intersects(kept))
            row->releasePicture();
}

// How much of the feed the windows stacked above leave uncovered. A hidden window, or one without
// a parent, counts as not visible at all.
double ChatWindow::feedVisibleShare() const {
    const QWidget *layer = parentWidget();
    const QWidget *viewport = m_feedScroll->viewport();
    if (!layer || !isVisible())
        return 0;
    // Mapped to the parent's coordinates, the same ones the siblings' geometry() uses.
    const QRect feed(viewport->mapTo(layer, QPoint()), viewport->size());
    QList<QRect> covers;
    bool above = false;
    // Qt keeps children in stacking order, lowest first, so only those listed after this window
    // can cover it.
    for (const QObject *child : layer->children()) {
        above = above || child == this;
        const auto *sibling = qobject_cast<const QWidget *>(child);
        if (above && sibling && sibling != this && sibling->isVisible())
            covers << sibling->geometry();
    }
    return visibleShare(feed, covers);
}

// One frame of the glide. The bar's maximum is read afresh each time, so rows that arrive or
// change height on the way move the target along.
void ChatWindow::stepFeedScroll() {
    QScrollBar *bar = m_feedScroll->verticalScrollBar();
    const qint64 elapsed = m_scheduler.monotonicMs() - m_scrollStartMs;
    // setValue() emits valueChanged before it returns, so the flag needs to be up only around this
    // call. It spares a walk over all rows on each frame.
    m_gliding = true;
    bar->setValue(feedScrollPosition(m_scrollFrom, bar->maximum(), elapsed));
    m_gliding = false;
    // The next step is given as time since the glide began, so the delay is the difference: at 30
    // ms with a next step at 48, the timer waits 18. With no next step the glide is over and the
    // skipped release is made up for.
    if (const auto next = nextFeedScrollStepMs(m_scrollFrom, bar->maximum(), elapsed))
        m_scrollTimer.start(*next - elapsed, [this] { stepFeedScroll(); });
    else
        releaseHiddenRowPictures();
}

// Runs on each edit by the user: trims the text to what a message may hold, updates the counter
// and reports typing.
void ChatWindow::onTextChanged() {
    const QString text = m_input->toPlainText();
    const QString kept = composerText(text);
    if (kept != text) {
        // Blocked, or setPlainText() would emit textChanged and enter this function again.
        // Replacing the text also resets the cursor, so it is put at the end.
        const QSignalBlocker block(m_input);
        m_input->setPlainText(kept);
        m_input->moveCursor(QTextCursor::End);
    }
    m_counter->setText(counterText());
    const QString id = sessionId();
    if (m_callbacks.emitSocket)
        m_callbacks.emitSocket(typingEmit(id, composerIsTyping(kept)));
    // Each edit starts the timer anew, and when it runs out typing is reported as stopped. The id
    // is captured with the edit, so the report goes to the session that was typed in.
    m_typingTimer.start(kTypingStopMs, [this, id] {
        if (m_callbacks.emitSocket)
            m_callbacks.emitSocket(typingEmit(id, false));
    });
}

void ChatWindow::send() {
    // No message is made for text that cannot be sent; the input then keeps its content and
    // nothing is emitted.
    const std::optional<SocketEmit> message = messageEmit(sessionId(), m_input->toPlainText());
    if (!message)
        return;
    if (m_callbacks.emitSocket)
        m_callbacks.emitSocket(*message);
    {
        // With signals blocked onTextChanged() does not run for the clearing, so the counter and
        // the end of typing are handled by hand below.
        const QSignalBlocker block(m_input);
        m_input->clear();
    }
    m_counter->setText(counterText());
    if (m_callbacks.emitSocket)
        m_callbacks.emitSocket(typingEmit(sessionId(), false));
}

// The pixels paintEvent() has to care about: the 1 px border plus a 9 x 9 square in each corner.
QRegion ChatWindow::frameRing(const QSize &size) {
    // The bands fill everything inside the 1 px border but the rounded
    // corners, so the window's own pixels are the border and the corners.
    const QRect all(QPoint(), size);
    const int c = kRadius + 1;
    // Built as the complement: the area inside the border less the corner squares, then everything
    // but that. QRect::right() is the last column, hence the + 1: at width 300 the right squares
    // start at 291 and end at 299.
    QRegion inside(all.adjusted(1, 1, -1, -1));
    for (const QPoint &corner :
         {all.topLeft(), QPoint(all.right() - c + 1, 0), QPoint(0, all.bottom() - c + 1),
          QPoint(all.right() - c + 1, all.bottom() - c + 1)})
        inside -= QRect(corner, QSize(c, c));
    return QRegion(all) - inside;
}

void ChatWindow::paintEvent(QPaintEvent *event) {
    // Every repaint inside the window (a cat's step, the feed's glide) comes
    // here first; only the border and corners are this widget's to draw.
    if (!event->region().intersects(frameRing(size())))
        return;
    // Drawn once per size and blitted: the feed's glide and its bar touch the
    // border often, and the antialiased outline goes through Qt's span
    // fillers and thread pool when drawn directly.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    m_frame.paint(
        p, rect(),
        [this](QPainter &q) {
            QPainterPath path;
            // Moved in by half a pixel, so the 1 px pen covers whole pixels instead of straddling
            // two.
            path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
            q.fillPath(path, QColor(0xf8, 0xfa, 0xfc));
            q.setPen(QPen(palette::kChatWindowBorder, 1));
            q.drawPath(path);
        },
        event->region());
}

void ChatWindow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Kept inside the 1 px border and raised, as it overlaps the composer band in the corner.
    m_grip->move(width() - kGripSize - 1, height() - kGripSize - 1);
    m_grip->raise();
}

// Notes where the pointer and the window were at the press. The application-wide filter then keeps
// the drag going when the pointer runs ahead of the window or over other widgets.
void ChatWindow::beginMove(const QPointF &globalPos) {
    m_gesture = Gesture::Move;
    m_pressGlobal = globalPos;
    m_startPos = pos();
    m_titleBar->setCursor(Qt::ClosedHandCursor);
    qApp->installEventFilter(this);
}

void ChatWindow::beginResize(const QPointF &globalPos) {
    m_gesture = Gesture::Resize;
    m_pressGlobal = globalPos;
    m_startSize = size();
    qApp->installEventFilter(this);
}

// Serves three uses: an ongoing drag, the press that starts one, and Enter in the input. During a
// drag it hears events for all widgets, so the drag branch does not look at the watched object.
bool ChatWindow::eventFilter(QObject *watched, QEvent *event) {
    if (m_gesture != Gesture::None) {
        if (event->type() == QEvent::MouseMove) {
            const auto *me = static_cast<QMouseEvent *>(event);
            // Measured from the press in global coordinates, not from the previous event. The
            // window moves under the pointer, and one mouse move can pass through here several
            // times for different objects; the result is the same each time.
            const QPoint moved = (me->globalPosition() - m_pressGlobal).toPoint();
            if (m_gesture == Gesture::Move) {
                const QSize area = parentWidget() ? parentWidget()->size() : size();
                move(draggedWindowPosition(m_startPos, moved, area));
            } else {
                // The top-left corner stays put, and each side stops at its own minimum while the
                // other still follows the pointer.
                resize(std::max(kMinWindowWidth, m_startSize.width() + moved.x()),
                       std::max(kMinWindowHeight, m_startSize.height() + moved.y()));
            }
            return false;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            m_gesture = Gesture::None;
            m_titleBar->setCursor(Qt::OpenHandCursor);
            qApp->removeEventFilter(this);
            // Passed on, as the close button needs the release to emit clicked.
            return false;
        }
    }
    if (event->type() == QEvent::MouseButtonPress) {
        const auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::LeftButton && m_gesture == Gesture::None) {
            if (watched == m_titleBar) {
                beginMove(me->globalPosition());
                // Consumed: neither the bar nor the grip does anything else with a press.
                return true;
            }
            if (watched == m_close) {
                // The close button is part of the title bar: a press there
                // moves too, and a release on it still closes.
                beginMove(me->globalPosition());
                return false;
            }
            if (watched == m_grip) {
                beginResize(me->globalPosition());
                return true;
            }
        }
    }
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Shift+Enter inserts a line break, which passes through onTextChanged() like any
            // edit; plain Enter sends.
            if (key->modifiers() & Qt::ShiftModifier)
                m_input->insertPlainText(QStringLiteral("\n"));
            else
                send();
            // The editor must not see the key as well, or it would add a line break of its own.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace nookling::ui::chat
