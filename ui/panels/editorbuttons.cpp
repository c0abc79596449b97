/*
 * Sets up the editor's buttons on top of BoxButton and limits the length of text typed into a line
 * field. Each button class chooses its fonts, padding and styles and leaves the box and its
 * transitions to the base class, which calls paintContent() with the text colour already set as
 * the pen. The validator remembers the field's last text and judges each edit against it.
 */
#include "ui/panels/editorbuttons.h"

#include "ui/panels/emojitext.h"
#include "ui/panels/lineicons.h"
#include "ui/panels/statusrules.h"

#include <QLineEdit>
#include <QPainter>

namespace nookling::ui::panels {

namespace {
const QColor kRowText(0x37, 0x41, 0x51);
const QColor kRowBorder(0xe5, 0xe7, 0xeb);
const QColor kGrey300(0xd1, 0xd5, 0xdb);
const QColor kMark(0x9c, 0xa3, 0xaf);
constexpr int kRowGap = 10;
constexpr int kKnobMs = 140;
constexpr int kExpressionMs = 100;

BoxStyle makeStyle(QColor bg, QColor border, QColor text, qreal radius, qreal borderWidth = 1) {
    BoxStyle s;
    s.background = bg;
    s.border = border;
    s.text = text;
    s.radius = radius;
    s.borderWidth = borderWidth;
    return s;
}
} // namespace

// --- ExpressionButton -------------------------------------------------------

ExpressionButton::ExpressionButton(const QString &expression, QWidget *parent)
    : BoxButton(parent), m_expression(expression) {
    setText(editorEmoji(expression));
    setToolTip(expression);
    setAccessibleName(expression);
    setCheckable(true);
    setFont(pixelFont(16));
    setPadding(4, 0);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setBoxStyle(makeStyle(Qt::white, kRowBorder, QColor(0x11, 0x18, 0x27), 6));
}

// The selected look changes only here. A click by itself flips the button's checked state but not
// its style, so the owner has to call this to keep the two together.
void ExpressionButton::setSelected(bool selected) {
    m_selected = selected;
    setChecked(selected);
    setBoxStyle(selected ? makeStyle(QColor(0xf0, 0xfd, 0xf4), QColor(0x22, 0xc5, 0x5e),
                                     QColor(0x11, 0x18, 0x27), 6)
                         : makeStyle(Qt::white, kRowBorder, QColor(0x11, 0x18, 0x27), 6),
                kExpressionMs);
}

void ExpressionButton::paintContent(QPainter &p, const QRect &r) {
    // Only the drawing uses the emoji font; BoxButton::sizeHint() measures with font().
    p.setFont(emojiFont(16));
    p.drawText(r, Qt::AlignCenter, text());
}

// --- RowButton ----------------------------------------------------------------

RowButton::RowButton(const QString &label, Kind kind, const QColor &onColour, QWidget *parent)
    : BoxButton(parent), m_kind(kind), m_onColour(onColour) {
    setText(label);
    setFont(pixelFont(12));
    setPadding(7, 8);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setBoxStyle(makeStyle(Qt::white, kRowBorder, kRowText, 7));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A link row is neither checkable nor animated, so its progress plays no part in painting.
    if (kind == Kind::Switch) {
        setCheckable(true);
        m_knob.setDuration(kKnobMs);
        m_knob.setEasingCurve(cssEase());
        connect(&m_knob, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_progress = v.toReal();
            update();
        });
        // The toggled() signal also fires when code changes the checked state, so the knob slides
        // then too.
        connect(this, &QAbstractButton::toggled, this, [this](bool on) {
            // Calling start() on a running animation does nothing, so it is stopped first. The new
            // run begins where the knob is: switched off at 0.4, it goes from 0.4 to 0 without a
            // jump.
            m_knob.stop();
            m_knob.setStartValue(m_progress);
            m_knob.setEndValue(on ? 1.0 : 0.0);
            m_knob.start();
        });
    }
}

QSize RowButton::sizeHint() const {
    const QFontMetrics fm(font());
    const int content = std::max(fm.height(), kSwitchTrackH);
    // The 9 and 8 are the padding of 8 and 7 plus the 1 px border, so they must change along with
    // setPadding(). A text 60 px wide and 15 high gives 122 x 34. Link rows reserve the switch's
    // width as well, so both kinds ask for the same size.
    return QSize(fm.horizontalAdvance(text()) + kRowGap + kSwitchTrackW + 2 * 9, content + 2 * 8);
}

void RowButton::paintContent(QPainter &p, const QRect &r) {
    p.setFont(font());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text());
    if (m_kind == Kind::Link) {
        p.setFont(pixelFont(11));
        p.setPen(kMark);
        p.drawText(r, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("\u2197"));
        return;
    }
    // The switch is drawn from the animated progress, not from isChecked(), and so lags the state
    // while the knob moves.
    paintSwitch(p, r, m_progress, m_onColour);
}

// --- SquareButton -----------------------------------------------------------

SquareButton::SquareButton(QWidget *parent) : BoxButton(parent) {
    setFixedSize(28, 28);
    setFont(pixelFont(13));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setLook(Look::Normal);
}

// No duration is passed, so a new look appears at once.
void SquareButton::setLook(Look look) {
    m_look = look;
    switch (look) {
    case Look::Normal:
        setBoxStyle(makeStyle(QColor(0xf9, 0xfa, 0xfb), kRowBorder, kRowText, 7));
        break;
    case Look::Active:
        setBoxStyle(makeStyle(QColor(0xef, 0xf6, 0xff), QColor(0xbf, 0xdb, 0xfe),
                              QColor(0x25, 0x63, 0xeb), 7));
        break;
    case Look::Danger:
        setBoxStyle(makeStyle(QColor(0xff, 0xf1, 0xf2), QColor(0xfe, 0xca, 0xca),
                              QColor(0xbe, 0x12, 0x3c), 7));
        break;
    }
}

void SquareButton::setIcon(Icon icon) {
    m_icon = icon;
    update();
}

void SquareButton::paintContent(QPainter &p, const QRect &) {
    if (m_icon == Icon::None) {
        // Text is centred in the whole square, not in the content rect passed in.
        BoxButton::paintContent(p, rect());
        return;
    }
    // In a 28 px square, QRect::center() rounds down to 13, so adding 1 and taking off half the
    // icon gives 7, which leaves 7 px on each side of the 14 px icon.
    const QRectF box(rect().center().x() + 1 - 7.0, rect().center().y() + 1 - 7.0, 14, 14);
    paintLineIcon(p, box, m_icon, boxStyle().text);
}

void paintLineIcon(QPainter &p, const QRectF &box, SquareButton::Icon icon, const QColor &colour) {
    if (icon == SquareButton::Icon::None)
        return;
    // With None handled above, whatever isn't one of the two eyes is drawn as the power icon.
    const LineIcon shape = icon == SquareButton::Icon::EyeOpen     ? LineIcon::EyeOpen
                           : icon == SquareButton::Icon::EyeClosed ? LineIcon::EyeClosed
                                                                   : LineIcon::Power;
    // Drawn on the icons' 24-unit grid, so they are as sharp at every scale.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    // The pen is scaled along with the shape: in a 14 px box its 2 units come out about 1.2 px
    // wide. The restore() at the end takes the scale, pen and brush off the caller's painter.
    p.scale(box.width() / 24, box.height() / 24);
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    for (const QPainterPath &stroke : lineIconStrokes(shape))
        p.drawPath(stroke);
    p.restore();
}

// --- ActionButton -----------------------------------------------------------

ActionButton::ActionButton(const QString &label, Look look, QWidget *parent) : BoxButton(parent) {
    setText(label);
    setFont(pixelFont(12));
    // The width is fixed just below, so horizontal padding would only narrow the space for the
    // centred label.
    setPadding(6, 0);
    setFixedWidth(58);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    if (look == Look::Primary)
        setBoxStyle(makeStyle(QColor(0x10, 0xb9, 0x81), QColor(0x05, 0x96, 0x69), Qt::white, 7));
    else
        setBoxStyle(makeStyle(Qt::white, kGrey300, kRowText, 7));
}

// --- Utf16LimitValidator ------------------------------------------------------

Utf16LimitValidator::Utf16LimitValidator(int limit, QLineEdit *field)
    : QValidator(field), m_field(field), m_limit(limit), m_current(field->text()) {
    // The field is also the validator's parent and so deletes it.
    field->setValidator(this);
    // This catches typed and programmatic changes alike, so validate() has the text as it stood
    // before the edit.
    connect(field, &QLineEdit::textChanged, this, [this](const QString &t) { m_current = t; });
}

QValidator::State Utf16LimitValidator::validate(QString &input, int &pos) const {
    if (m_unlimited)
        return Acceptable;
    int cursor = pos;
    // No result means the edit is refused outright. Otherwise the result may differ from what was
    // typed, and it goes back to the field through the two references, the cursor along with it.
    const std::optional<QString> kept = limitTyping(m_current, input, m_limit, &cursor);
    if (!kept)
        return Invalid;
    if (*kept != input) {
        input = *kept;
        pos = cursor;
    }
    return Acceptable;
}

void Utf16LimitValidator::setTextUnlimited(const QString &text) {
    // The flag covers just this synchronous setText(), during which validate() accepts any length.
    // The text then becomes m_current, so later typing is judged against it even if it is over the
    // limit.
    m_unlimited = true;
    m_field->setText(text);
    m_unlimited = false;
}

} // namespace nookling::ui::panels
