/*
 * Builds a floating panel with a draggable title, a close button and a scrolling grid of character
 * places, and animates the preview in it. A click on a place goes to select(), which updates the
 * highlight of every button. The tick() method works out the current frame from the scheduler's
 * clock, hands it to the buttons and sets the timer for the next change. The buttons paint from
 * the panel's own sheet through a pointer.
 */
#include "ui/panels/characterpanel.h"

#include "ui/panels/boxbutton.h"
#include "ui/panels/palette.h"
#include "ui/panels/paneldragcontroller.h"
#include "ui/sprites/softshadow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace nookling::ui::panels {

namespace {
constexpr int kPreview = 64;
constexpr int kOptionPadV = 10;
constexpr int kOptionGap = 8;
constexpr int kLabelHeight = 18;
constexpr int kOptionHeight = kPreview + 2 * kOptionPadV + kOptionGap + kLabelHeight; // 110
} // namespace

// The list is built once, on the first call, and shared by reference. Ids must stay distinct
// because selection compares them, while labels may repeat.
const QList<CharacterOption> &characterOptions() {
    static const QList<CharacterOption> options = {
        {QStringLiteral("cat"), QStringLiteral("Cat"), true},
        {QStringLiteral("tbu1"), QStringLiteral("TBU"), false},
        {QStringLiteral("tbu2"), QStringLiteral("TBU"), false},
        {QStringLiteral("tbu3"), QStringLiteral("TBU"), false},
        {QStringLiteral("tbu4"), QStringLiteral("TBU"), false},
        {QStringLiteral("tbu5"), QStringLiteral("TBU"), false},
    };
    return options;
}

// --- CharacterOptionButton ------------------------------------------------------

CharacterOptionButton::CharacterOptionButton(const CharacterOption &option, const QImage *sheet,
                                             QWidget *parent)
    : QAbstractButton(parent), m_option(option), m_sheet(sheet) {
    setText(option.label);
    setAccessibleName(option.label);
    // A disabled button emits no clicked(), so an unavailable place can't start a selection.
    setEnabled(option.available);
    setCheckable(true);
    setCursor(option.available ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    setFont(pixelFont(11, 500));
    // The grid's columns decide the width, and the hint's width is ignored.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(kOptionHeight);
}

QSize CharacterOptionButton::sizeHint() const {
    return QSize(kPreview + 16, kOptionHeight);
}

void CharacterOptionButton::setSelected(bool selected) {
    m_selected = selected;
    // A click on a checkable button flips its checked state before clicked() is emitted. Setting
    // it again here keeps a second click on the selected place from leaving it unchecked.
    setChecked(selected);
    update();
}

void CharacterOptionButton::setFrameIndex(int index) {
    if (index == m_frame)
        return;
    m_frame = index;
    // Only the preview changes with the frame, so the border and label needn't be repainted.
    update(previewRect());
}

QRect CharacterOptionButton::previewRect() const {
    return QRect((width() - kPreview) / 2, kOptionPadV, kPreview, kPreview);
}

void CharacterOptionButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The opacity stays on the painter, so it fades the box, the placeholder and the label alike.
    if (!m_option.available)
        p.setOpacity(0.45);
    const qreal bw = m_selected ? 2 : 1;
    // Selection takes precedence over availability in the choice of background.
    const QColor bg = m_selected           ? palette::kGreen50
                      : m_option.available ? QColor(Qt::white)
                                           : palette::kGrey50;
    p.setPen(QPen(m_selected ? palette::kGreen500 : palette::kGrey200, bw));
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), 10 - bw / 2,
                      10 - bw / 2);

    const QRect preview = previewRect();
    // The cat also falls back to the placeholder when its sheet is missing or null.
    if (m_option.id == QStringLiteral("cat") && m_sheet && !m_sheet->isNull()) {
        // The sheet scaled ×2, shifted to the current frame, pixels kept sharp.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // Each frame is a 32 px square, so frame 5 reads x 160 to 191 and is doubled to fill the
        // 64 px preview.
        p.drawImage(preview, *m_sheet, QRect(m_frame * 32, 0, 32, 32));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::kGrey100);
        p.drawRoundedRect(preview, 8, 8);
        p.setPen(palette::kGrey300);
        p.setFont(pixelFont(28));
        p.drawText(preview, Qt::AlignCenter, QStringLiteral("?"));
    }
    // The placeholder branch leaves a 28 px font on the painter, so the label's font is set again.
    p.setFont(font());
    p.setPen(m_option.available ? palette::kGrey700 : palette::kGrey400);
    // QRect::bottom() is the last row inside the rect, hence the 1. The preview ends at row 73, so
    // the label starts at 82 and ends 10 px above the button's lower edge.
    const QRect label(0, preview.bottom() + 1 + kOptionGap, width(), kLabelHeight);
    p.drawText(label, Qt::AlignHCenter | Qt::AlignVCenter, text());
}

// --- CharacterPanel -------------------------------------------------------------

CharacterPanel::CharacterPanel(QPoint initialPosition, std::function<void()> onClose,
                               QWidget *parent, QImage idleSheet, Scheduler *scheduler)
    : QWidget(parent), m_onClose(std::move(onClose)), m_sheet(std::move(idleSheet)),
      m_scheduler(scheduler), m_frameTimer(*m_scheduler, TimerPrecision::Frame),
      m_startMs(frameGridStart(m_scheduler->monotonicMs())) {
    // The frame timer and the start time are both initialised from m_scheduler, so that member
    // must stay declared before them.
    setProperty("nooklingRegion", QStringLiteral("character-panel"));
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setFixedWidth(kWidth);
    setGraphicsEffect(
        new SoftShadowEffect(28, QPointF(0, 8), palette::withOpacity(Qt::black, 0.22), this));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(13, 13, 13, 13); // 12 padding inside a 1-px border
    column->setSpacing(10);
    // The layout fixes the panel at its own size hint, so the height follows the header and the
    // scroll area.
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_title = new QLabel(QStringLiteral("Character"), this);
    m_title->setFont(pixelFont(13, 700));
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(palette::kInk.name()));
    m_title->setCursor(Qt::OpenHandCursor);
    m_title->setTextInteractionFlags(Qt::NoTextInteraction);
    // The title takes all the header's spare width, which pushes the close button to the right and
    // widens the area that can be dragged.
    m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    header->addWidget(m_title);

    m_close = new BoxButton(this);
    m_close->setText(QStringLiteral("x"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->setFont(pixelFont(12));
    m_close->setFixedSize(24, 24);
    m_close->setCursor(Qt::PointingHandCursor);
    BoxStyle closeStyle;
    closeStyle.background = palette::kGrey50;
    closeStyle.border = palette::kGrey200;
    closeStyle.text = palette::kGrey600;
    closeStyle.radius = 6;
    m_close->setBoxStyle(closeStyle);
    // The panel doesn't hide or delete itself: closing is left to the callback, and with an empty
    // one the click does nothing.
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    header->addWidget(m_close);
    column->addLayout(header);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    // The width is 310 less the 13 px margins, 284. Two rows of 110 with a gap of 8 need 228 px in
    // height, so the second row is reached by scrolling.
    m_scroll->setFixedSize(kWidth - 26, kScrollHeight);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto *grid = new QWidget;
    grid->setAutoFillBackground(false);
    auto *gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(8);
    const QList<CharacterOption> &options = characterOptions();
    for (int i = 0; i < options.size(); ++i) {
        // The buttons get the address of m_sheet, not a copy, so the member must stay in place
        // while they paint.
        auto *button = new CharacterOptionButton(options[i], &m_sheet, grid);
        button->setSelected(options[i].id == m_selectedId);
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { select(button->option().id); });
        // Places fill the grid row by row: index 4 goes to row 1, column 1.
        gridLayout->addWidget(button, i / 3, i % 3);
        m_buttons << button;
    }
    for (int c = 0; c < 3; ++c)
        gridLayout->setColumnStretch(c, 1);
    m_scroll->setWidget(grid);
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll);

    m_drag = new PanelDragController(initialPosition, kWidth, kDefaultMinVisibleHeight, this);
    m_drag->attach(m_title);
    // The widget follows the controller's signal, and position() answers from the controller, not
    // from the widget.
    connect(m_drag, &PanelDragController::positionChanged, this, [this](QPoint p) { move(p); });
    move(initialPosition);

    // The first call shows the current frame and starts the timer chain, so it comes after the
    // buttons exist.
    tick();
}

QPoint CharacterPanel::position() const {
    return m_drag->position();
}

QWidget *CharacterPanel::titleWidget() const {
    return m_title;
}

QAbstractButton *CharacterPanel::closeButton() const {
    return m_close;
}

void CharacterPanel::select(const QString &id) {
    // An unavailable id leaves the present selection as it was. An id that isn't in the list would
    // pass and clear every highlight.
    for (const CharacterOption &o : characterOptions()) {
        if (o.id == id && !o.available)
            return;
    }
    m_selectedId = id;
    for (CharacterOptionButton *b : std::as_const(m_buttons))
        b->setSelected(b->option().id == id);
}

// The frame follows the time since the panel opened, so a late timer never
// leaves the preview behind; the timer is set for the next frame change.
void CharacterPanel::setReducedMotion(bool on) {
    if (m_reducedMotion == on)
        return;
    m_reducedMotion = on;
    // The pending timer is dropped first. With reduced motion on, tick() shows frame 0 and sets no
    // new timer; with it off, the preview resumes at the frame the clock has reached, not at the
    // one it left.
    m_frameTimer.stop();
    tick();
}

void CharacterPanel::tick() {
    // At 900 ms, 900 / 250 gives frame 3, and the remainder of 150 sets the next timer to 100 ms.
    // After 1500 ms the six frames start over.
    const qint64 elapsed = m_scheduler->monotonicMs() - m_startMs;
    const int frame = m_reducedMotion ? 0 : int((elapsed / kFrameIntervalMs) % kFrames);
    if (frame != m_frame) {
        m_frame = frame;
        for (CharacterOptionButton *b : std::as_const(m_buttons))
            b->setFrameIndex(m_frame);
    }
    if (!m_reducedMotion)
        m_frameTimer.start(kFrameIntervalMs - elapsed % kFrameIntervalMs, [this] { tick(); });
}

void CharacterPanel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette::kPanelBorder, 1));
    p.setBrush(palette::kPanelFill);
    // The half-pixel inset puts the 1 px border wholly inside the widget, and the path radius of
    // 9.5 gives an outer corner of 10.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
}

} // namespace nookling::ui::panels
