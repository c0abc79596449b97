/*
 * Builds the small painted widgets of a chat: eliding and wrapping labels, toasts with buttons,
 * feed rows, a scroll bar and an animated avatar. Wrapped text goes through one helper both when
 * it is measured and when it is painted, so the two have to use the same font and line height. A
 * feed row works out its geometry once per width, answers height questions from it and paints its
 * bubble and name through a kept picture. The avatar runs itself: a timer step advances the frame,
 * repaints the cat and arms the next step.
 */
#include "ui/chat/chatwidgets.h"

#include "ui/chat/chatstate.h"
#include "ui/panels/palette.h"
#include "ui/sprites/spritelibrary.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace nookling::ui::chat {

namespace {

// One visual line with its natural width, which bubbles use to shrink to their widest line.
struct WrappedLine {
    QString text;
    qreal width = 0;
};

// Lines of `text` within `width`: breaks kept, spaces kept, words too long
// for a line broken anywhere.
QList<WrappedLine> wrap(const QString &text, const QFont &font, qreal width) {
    QList<WrappedLine> out;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Each paragraph gets its own layout, because the text is cut at the line breaks first.
    // Splitting an empty text still gives one empty paragraph, so the result has at least one
    // line.
    for (const QString &paragraph : text.split(u'\n')) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A width of zero or less, as before a widget is first laid out, is raised to one
            // pixel so that the layout still has room to break in.
            line.setLineWidth(std::max<qreal>(width, 1));
            out << WrappedLine{paragraph.mid(line.textStart(), line.textLength()),
                               line.naturalTextWidth()};
            any = true;
        }
        layout.endLayout();
        // A paragraph that produced no line still adds an empty one, so blank lines in a message
        // keep their height.
        if (!any)
            out << WrappedLine{};
    }
    return out;
}

// Rounds to whole pixels, so stacked lines never land between pixels: 13 px at 1.3 is 16.9 and
// gives 17, 12 px at 1.25 gives 15.
int lineHeight(int pixelSize, qreal factor) {
    return int(std::lround(pixelSize * factor));
}

const QColor kMuted(0x64, 0x74, 0x8b);

} // namespace

// Sizes are in pixels, not points, so they match the pixel-based line heights and fixed boxes used
// here.
QFont chatFont(int pixelSize, bool bold) {
    QFont font;
    font.setPixelSize(pixelSize);
    if (bold)
        font.setBold(true);
    return font;
}

QPushButton *makeChatButton(const QString &text, bool primary, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(primary ? QStringLiteral("nookling-chat-button--primary")
                                  : QStringLiteral("nookling-chat-button"));
    button->setCursor(Qt::PointingHandCursor);
    // Clicking the button does not take the keyboard focus, so a text field that has it keeps it.
    button->setFocusPolicy(Qt::NoFocus);
    QString sheet =
        QStringLiteral("QPushButton { background: %1; border: 1px solid rgba(15,23,42,31);"
                       " border-radius: 7px; color: %2; font-size: 12px; font-weight: bold;"
                       " padding: 7px 9px; }")
            .arg(palette::kWhite.name(), palette::kGrey800.name());
    // The second rule has the same selector and comes later, so it overrides only the colours;
    // padding, radius and font stay those of the first rule.
    if (primary)
        sheet += QStringLiteral("QPushButton { background: %1; border-color: %2; color: %3; }")
                     .arg(palette::kEmerald500.name(), palette::kEmerald600.name(),
                          palette::kWhite.name());
    button->setStyleSheet(sheet);
    return button;
}

// --- ElidedLabel ---

ElidedLabel::ElidedLabel(const QString &text, const QFont &font, const QColor &colour,
                         Qt::Alignment alignment, QWidget *parent)
    : QWidget(parent), m_text(text), m_colour(colour), m_alignment(alignment) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString &text) {
    // An unchanged text causes neither a new layout pass nor a repaint. A changed one needs both,
    // since the size hint depends on the text.
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    // The extra pixel keeps a text shown at its hinted width from being elided by rounding.
    return {fm.horizontalAdvance(m_text) + 1, fm.height()};
}

// A minimum width of zero lets a layout squeeze the label below its text; paintEvent then shortens
// the text with an ellipsis.
QSize ElidedLabel::minimumSizeHint() const {
    return {0, QFontMetrics(font()).height()};
}

void ElidedLabel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(m_colour);
    p.setFont(font());
    const QString shown = QFontMetrics(font()).elidedText(m_text, Qt::ElideRight, width());
    p.drawText(rect(), int(m_alignment | Qt::AlignVCenter), shown);
}

// --- WrappedLabel ---

WrappedLabel::WrappedLabel(const QString &text, const QFont &font, const QColor &colour,
                           int lineHeight, QWidget *parent)
    : QWidget(parent), m_text(text), m_colour(colour), m_lineHeight(lineHeight) {
    // The font is stored on the widget, so that measuring and painting both read it back through
    // font().
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth() and would give the label the
    // single line of its size hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Wraps at the current width, just as paintEvent does, so the result is what is on screen and
// changes with a resize.
QStringList WrappedLabel::lines() const {
    QStringList out;
    for (const WrappedLine &line : wrap(m_text, font(), width()))
        out << line.text;
    return out;
}

// The parameter is the width a layout is trying out, not the widget's own. A text that wraps to
// three lines at a line height of 15 needs 45 pixels.
int WrappedLabel::heightForWidth(int width) const {
    return int(wrap(m_text, font(), width).size()) * m_lineHeight;
}

// The preferred size is the whole text on one line; a narrower width gets its height from
// heightForWidth().
QSize WrappedLabel::sizeHint() const {
    return {QFontMetrics(font()).horizontalAdvance(m_text) + 1, m_lineHeight};
}

QSize WrappedLabel::minimumSizeHint() const {
    return {0, m_lineHeight};
}

void WrappedLabel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(m_colour);
    p.setFont(font());
    int y = 0;
    for (const WrappedLine &line : wrap(m_text, font(), width())) {
        p.drawText(QRect(0, y, width(), m_lineHeight), int(Qt::AlignLeft | Qt::AlignVCenter),
                   line.text);
        y += m_lineHeight;
    }
}

// --- ToastBox ---

ToastBox::ToastBox(QWidget *parent) : QWidget(parent) {
    // The toast paints only its rounded box, so the corners outside it must let what is behind
    // show through.
    setAttribute(Qt::WA_TranslucentBackground);
}

void ToastBox::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the centre of the one-pixel border on pixel centres. On the
    // widget's edge, half of the line would be cut off and the rest blurred.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, palette::kToastFill);
    p.setPen(QPen(palette::kToastBorder, 1));
    p.drawPath(path);
}

// --- RequestToast ---

RequestToast::RequestToast(const QString &title, const QString &detail,
                           const QList<Action> &actions, const QString &closeLabel,
                           std::function<void()> onClose, QWidget *parent)
    : ToastBox(parent) {
    auto *column = new QVBoxLayout(this);
    // The right margin keeps text and buttons clear of the close button: 6 pixels to the edge, 22
    // for the button and 6 between them make 34.
    column->setContentsMargins(10, 10, 34, 10);
    column->setSpacing(5);
    auto *first =
        new ElidedLabel(title, chatFont(13, true), QColor(0x11, 0x18, 0x27), Qt::AlignLeft, this);
    first->setObjectName(QStringLiteral("toast-title"));
    first->setFixedHeight(lineHeight(13, 1.2));
    column->addWidget(first);
    // The explaining line wraps: a longer name would cut it short.
    auto *second = new WrappedLabel(detail, chatFont(12), QColor(0x4b, 0x55, 0x63),
                                    lineHeight(12, 1.25), this);
    second->setObjectName(QStringLiteral("toast-detail"));
    column->addWidget(second);
    auto *row = new QHBoxLayout;
    row->setSpacing(7);
    for (const Action &action : actions) {
        QPushButton *b = makeChatButton(action.text, action.primary, this);
        // The toast is the connection's context object, so the callback is no longer called once
        // the toast is destroyed.
        connect(b, &QPushButton::clicked, this, action.run);
        row->addWidget(b);
    }
    row->addStretch(1);
    column->addLayout(row);

    // The close button is in no layout; resizeEvent places it in the top right corner.
    m_close = new QPushButton(QStringLiteral("x"), this);
    m_close->setObjectName(QStringLiteral("nookling-chat-toast-close"));
    // The visible text is only an "x", so screen readers and the tooltip get the full label
    // instead.
    m_close->setAccessibleName(closeLabel);
    m_close->setToolTip(closeLabel);
    m_close->setFixedSize(22, 22);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: transparent; border: none; color: %1; font-size: 12px;"
            " padding: 0; }"
            "QPushButton:hover { background: %2; border-radius: 6px; color: %3; }")
            .arg(palette::kSlate500.name(), palette::kGrey200.name(), palette::kInk.name()));
    connect(m_close, &QPushButton::clicked, this, std::move(onClose));
}

// Finds an action button by its exact text, or returns null. The close button is told apart by
// pointer, so its "x" never matches, while an action with that same text still would.
QAbstractButton *RequestToast::button(const QString &text) const {
    for (QPushButton *b : findChildren<QPushButton *>())
        if (b->text() == text && b != m_close)
            return b;
    return nullptr;
}

void RequestToast::resizeEvent(QResizeEvent *event) {
    ToastBox::resizeEvent(event);
    // In a toast 300 pixels wide the button starts at 300 - 6 - 22 = 272. Raising it keeps it
    // above the labels and so clickable.
    m_close->move(width() - 6 - m_close->width(), 6);
    m_close->raise();
}

// --- FeedRow ---

FeedRow::FeedRow(Kind kind, const QString &text, const QString &senderName, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_text(text), m_sender(senderName) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Promises Qt that paintEvent covers each exposed pixel, so nothing is cleared beneath the row
    // first. A pixel left unpainted would show stale content.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Measuring and drawing both take the font from here; a difference between them would move the
// line breaks. The typing row is the bold one.
QFont FeedRow::textFont() const {
    if (m_kind == Kind::System)
        return chatFont(11);
    return chatFont(13, m_kind == Kind::Typing);
}

FeedRow::Layout FeedRow::layoutFor(int width) const {
    // The feed's layout asks every row for its height whenever a row comes
    // or goes; wrapping the text again each time made a message cost as much
    // as the whole history. A row's text and fonts never change.
    if (const auto it = m_layouts.constFind(width); it != m_layouts.constEnd())
        return *it;
    // Only a few widths are remembered. A drag that resizes the window brings a new width at each
    // step, so the cache is emptied whole once it holds four, before the next is added.
    if (m_layouts.size() >= 4)
        m_layouts.clear();
    return m_layouts[width] = computeLayout(width);
}

FeedRow::Layout FeedRow::computeLayout(int width) const {
    Layout l;
    const QFont font = textFont();
    if (m_kind == Kind::System) {
        const int lh = QFontMetrics(font).height();
        const auto lines = wrap(m_text, font, width);
        l.lines = int(lines.size());
        l.text = QRect(0, 2, width, lh * l.lines);
        // A system line has no visible bubble; the rectangle only adds two pixels above and below.
        // Two lines of 14 pixels give a text from y 2 with height 28 and a row height of 32.
        l.bubble = l.text.adjusted(0, -2, 0, 2);
        l.height = l.bubble.height();
        return l;
    }
    int top = 0;
    if (!m_sender.isEmpty()) {
        const QFontMetrics names(chatFont(10));
        const int nameWidth = names.horizontalAdvance(m_sender) + 1;
        // The name is limited to the row less its left inset of 4; draw() elides whatever does not
        // fit.
        l.name = QRect(4, 0, std::clamp(nameWidth, 0, std::max(0, width - 4)), names.height());
        const int nameHeight = l.name.height();
        top = nameHeight + 2;
    }
    const int lh = lineHeight(13, 1.3);
    // A bubble takes at most 78 percent of the row, and 18 pixels of that are side padding, 9 on
    // each side. A row of 200 gives a bubble of up to 156 and 138 for the text.
    const int maxBubble = int(width * 0.78);
    const int room = std::max(1, maxBubble - 18);
    const auto lines = wrap(m_text, font, room);
    qreal widest = 0;
    for (const WrappedLine &line : lines)
        widest = std::max(widest, line.width);
    l.lines = int(lines.size());
    const int textWidth = std::min(room, int(std::ceil(widest)));
    l.text = QRect(9, top + 7, textWidth, lh * l.lines);
    l.bubble = QRect(0, top, textWidth + 18, l.text.height() + 14);
    // QRect::bottom() is the last row inside the rectangle, so one is added to get a height.
    l.height = l.bubble.bottom() + 1;
    return l;
}

int FeedRow::heightForWidth(int width) const {
    return layoutFor(width).height;
}

int FeedRow::lineCount() const {
    return layoutFor(width()).lines;
}

// The width of 200 is nominal; the height is the one that belongs to it, so the hint is consistent
// in itself.
QSize FeedRow::sizeHint() const {
    return {200, heightForWidth(200)};
}

void FeedRow::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    // The bubble and the name are drawn once per size and blitted: the
    // feed's glide exposes rows again and again, and shaping their text every
    // time was most of a chat's cost. The rest of the row is plain white.
    const Layout l = layoutFor(width());
    // Without a sender the name rectangle is null and the union is just the bubble. The extra
    // pixel on each side takes in antialiased edges, and the cut with rect() keeps the area inside
    // the row.
    const QRect drawn = (l.bubble | l.name).adjusted(-1, -1, 1, 1) & rect();
    // The exposed part outside the picture is filled here and the part inside it below. Together
    // they cover the exposed region, as the opaque attribute demands.
    for (const QRect &r : event->region() - drawn)
        p.fillRect(r, Qt::white);
    m_picture.paint(
        p, QRectF(drawn), [this](QPainter &q) { draw(q); }, event->region() & drawn);
}

void FeedRow::draw(QPainter &p) const {
    // On the feed's white, so that the picture is opaque and the feed under
    // it is not painted first.
    p.fillRect(rect(), Qt::white);
    p.setRenderHint(QPainter::Antialiasing);
    const Layout l = layoutFor(width());
    if (!l.name.isEmpty()) {
        p.setFont(chatFont(10));
        p.setPen(QColor(0x6b, 0x72, 0x80));
        p.drawText(l.name, Qt::AlignLeft | Qt::AlignTop,
                   QFontMetrics(p.font()).elidedText(m_sender, Qt::ElideRight, l.name.width()));
    }
    if (m_kind != Kind::System) {
        QPainterPath path;
        path.addRoundedRect(QRectF(l.bubble), 8, 8);
        p.fillPath(path,
                   m_kind == Kind::Self ? QColor(0xd1, 0xfa, 0xe5) : QColor(0xe5, 0xe7, 0xeb));
    }
    const QFont font = textFont();
    p.setFont(font);
    p.setPen(m_kind == Kind::System || m_kind == Kind::Typing ? kMuted : QColor(0x11, 0x18, 0x27));
    const int lh = m_kind == Kind::System ? QFontMetrics(font).height() : lineHeight(13, 1.3);
    // Bubble text is wrapped again at its measured width, with one pixel of slack so that a line
    // that just fits is not broken earlier than when it was measured. System text uses the full
    // width it was laid out with.
    const auto lines = wrap(
        m_text, font, m_kind == Kind::System ? l.text.width() : std::max(1, l.text.width() + 1));
    int y = l.text.top();
    for (const WrappedLine &line : lines) {
        // The box runs to the row's right edge rather than the text's, so a line slightly wider
        // than measured is not clipped.
        p.drawText(QRect(l.text.left(), y, width() - l.text.left(), lh),
                   Qt::AlignLeft | Qt::AlignVCenter, line.text);
        y += lh;
    }
}

// --- ChatAvatar ---

namespace {
constexpr int kCanvas = 48;
constexpr int kAvatarWidth = 82;
} // namespace

FeedScrollBar::FeedScrollBar(QWidget *parent) : QScrollBar(Qt::Vertical, parent) {
    // paintEvent draws the bar itself, so of this sheet mainly the sizes matter: width, margins
    // and minimum handle length shape the rectangle that handleRect() gets from the style.
    setStyleSheet(
        QStringLiteral(
            "QScrollBar:vertical { background: %1; width: 8px; margin: 2px 2px 2px 0; }"
            "QScrollBar::handle:vertical { background: %2; min-height: 24px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: "
            "none; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: %1; }")
            .arg(palette::kWhite.name(), palette::kSlate300.name()));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Asks the style for the handle with the bar's current range and value, so the painted handle is
// where the style also takes mouse presses on it.
QRect FeedScrollBar::handleRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void FeedScrollBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xff, 0xff, 0xff));
    p.fillRect(handleRect(), QColor(0xcb, 0xd5, 0xe1));
}

// A null library means the shared one. The pointer is kept but not owned, so a library passed in
// must outlive the avatar. The first step is counted from a grid point, not from the moment of
// creation.
ChatAvatar::ChatAvatar(const QJsonObject &person, bool faded, const SpriteLibrary *sprites,
                       Scheduler &scheduler, QWidget *parent)
    : QWidget(parent), m_name(displayName(person)), m_faded(faded),
      m_sprites(sprites ? sprites : &SpriteLibrary::shared()),
      // On the frame grid: every cat on screen steps in the same repaint.
      m_timer(scheduler, TimerPrecision::Frame), m_scheduler(scheduler),
      m_nextStepMs(frameGridStart(scheduler.monotonicMs())) {
    setObjectName(QStringLiteral("nookling-chat-avatar"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    scheduleNextFrame();
}

// The cat, a gap of 3 and one name line: 48 + 3 + 12 gives a fixed size of 82 by 63.
QSize ChatAvatar::sizeHint() const {
    return {kAvatarWidth, kCanvas + 3 + lineHeight(10, 1.2)};
}

void ChatAvatar::scheduleNextFrame() {
    const SpriteStrip *strip = m_sprites->strip(QStringLiteral("idle"));
    // With no strip or a single frame there is nothing to animate, and no timer is started; the
    // avatar stays as it is.
    if (!strip || strip->frames.size() < 2)
        return;
    // Each step is due one hold after the last one was, counted from a
    // frame-grid point, so a late timer neither delays the next step nor
    // moves it off the grid; after a long stall it starts again from now.
    const qint64 now = m_scheduler.monotonicMs();
    // A frame without a listed duration is held for 0.25 s. If a step was due at 1000 ms and ran
    // at 1010, the next is due at 1250 and the timer waits 240 ms.
    m_nextStepMs += qint64(std::lround(strip->durations.value(m_frame, 0.25) * 1000));
    // Steps missed during a stall are dropped, not replayed in a burst: the frame still advances
    // by one.
    if (m_nextStepMs <= now)
        m_nextStepMs = frameGridStart(now) + kFrameGridMs;
    m_timer.start(std::max<qint64>(1, m_nextStepMs - now), [this] {
        const SpriteStrip *s = m_sprites->strip(QStringLiteral("idle"));
        m_frame = (m_frame + 1) % int(s->frames.size());
        // Only the cat's square is marked for repaint, which lets paintEvent skip the name.
        update(QRect((width() - kCanvas) / 2, 0, kCanvas, kCanvas));
        scheduleNextFrame();
    });
}

void ChatAvatar::paintEvent(QPaintEvent *event) {
    QPainter p(this);
    p.setOpacity(m_faded ? 0.46 : 1.0);
    const QRect canvas((width() - kCanvas) / 2, 0, kCanvas, kCanvas);
    if (const SpriteStrip *strip = m_sprites->strip(QStringLiteral("idle"));
        strip && m_frame < strip->frames.size()) {
        // Smoothing is off so that the sprite's pixels keep hard edges when scaled to the canvas.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(canvas, strip->sheet, strip->frames[m_frame]);
    }
    // A frame step repaints only the cat: the name is left alone.
    const QRect nameBox(0, kCanvas + 3, width(), lineHeight(10, 1.2));
    if (!event->region().intersects(nameBox))
        return;
    // The name is drawn through a kept picture like a feed row's bubble, since shaping and eliding
    // text costs more than copying it.
    m_namePicture.paint(
        p, nameBox,
        [&](QPainter &q) {
            q.setRenderHint(QPainter::Antialiasing);
            q.setFont(chatFont(10, true));
            q.setPen(QColor(0x33, 0x41, 0x55));
            q.drawText(nameBox, Qt::AlignHCenter | Qt::AlignVCenter,
                       QFontMetrics(q.font()).elidedText(m_name, Qt::ElideRight, width()));
        },
        event->region());
}

} // namespace nookling::ui::chat
