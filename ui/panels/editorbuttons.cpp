#include "ui/panels/editorbuttons.h"

#include "ui/panels/emojitext.h"
#include "ui/panels/lineicons.h"
#include "ui/panels/palette.h"
#include "ui/panels/statusrules.h"

#include <QLineEdit>
#include <QPainter>

namespace nookling::ui::panels {

namespace {
constexpr int kRowGap = 10;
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
    setBoxStyle(makeStyle(Qt::white, palette::kGrey200, palette::kInk, 6));
}

void ExpressionButton::setSelected(bool selected) {
    m_selected = selected;
    setChecked(selected);
    setBoxStyle(selected ? makeStyle(palette::kGreen50, palette::kGreen500, palette::kInk, 6)
                         : makeStyle(Qt::white, palette::kGrey200, palette::kInk, 6),
                kExpressionMs);
}

void ExpressionButton::paintContent(QPainter &p, const QRect &r) {
    p.setFont(emojiFont(16));
    p.drawText(r, Qt::AlignCenter, text());
}

// --- RowButton ----------------------------------------------------------------

RowButton::RowButton(const QString &label, QWidget *parent) : BoxButton(parent) {
    setText(label);
    setFont(pixelFont(12));
    setPadding(7, 8);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setBoxStyle(makeStyle(Qt::white, palette::kGrey200, palette::kGrey700, 7));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize RowButton::sizeHint() const {
    const QFontMetrics fm(font());
    const int content = std::max(fm.height(), kSwitchTrackH);
    return QSize(fm.horizontalAdvance(text()) + kRowGap + kSwitchTrackW + 2 * 9, content + 2 * 8);
}

void RowButton::paintContent(QPainter &p, const QRect &r) {
    p.setFont(font());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text());
    p.setFont(pixelFont(11));
    p.setPen(palette::kGrey400);
    p.drawText(r, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("\u2197"));
}

// --- SquareButton -----------------------------------------------------------

SquareButton::SquareButton(QWidget *parent) : BoxButton(parent) {
    setFixedSize(28, 28);
    setFont(pixelFont(13));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setLook(Look::Normal);
}

void SquareButton::setLook(Look look) {
    m_look = look;
    switch (look) {
    case Look::Normal:
        setBoxStyle(makeStyle(palette::kGrey50, palette::kGrey200, palette::kGrey700, 7));
        break;
    case Look::Active:
        setBoxStyle(makeStyle(palette::kBlue50, palette::kBlue200, palette::kBlue600, 7));
        break;
    case Look::Danger:
        setBoxStyle(makeStyle(palette::kRose50, palette::kRed200, palette::kRose700, 7));
        break;
    }
}

void SquareButton::setIcon(Icon icon) {
    m_icon = icon;
    update();
}

void SquareButton::paintContent(QPainter &p, const QRect &) {
    if (m_icon == Icon::None) {
        BoxButton::paintContent(p, rect());
        return;
    }
    const QRectF box(rect().center().x() + 1 - 7.0, rect().center().y() + 1 - 7.0, 14, 14);
    paintLineIcon(p, box, m_icon, boxStyle().text);
}

void paintLineIcon(QPainter &p, const QRectF &box, SquareButton::Icon icon, const QColor &colour) {
    if (icon == SquareButton::Icon::None)
        return;
    const LineIcon shape = icon == SquareButton::Icon::EyeOpen     ? LineIcon::EyeOpen
                           : icon == SquareButton::Icon::EyeClosed ? LineIcon::EyeClosed
                                                                   : LineIcon::Power;
    // Drawn on the icons' 24-unit grid, so they are as sharp at every scale.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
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
    setPadding(6, 0);
    setFixedWidth(58);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    if (look == Look::Primary)
        setBoxStyle(makeStyle(palette::kEmerald500, palette::kEmerald600, Qt::white, 7));
    else
        setBoxStyle(makeStyle(Qt::white, palette::kGrey300, palette::kGrey700, 7));
}

// --- Utf16LimitValidator ------------------------------------------------------

Utf16LimitValidator::Utf16LimitValidator(int limit, QLineEdit *field)
    : QValidator(field), m_field(field), m_limit(limit), m_current(field->text()) {
    field->setValidator(this);
    connect(field, &QLineEdit::textChanged, this, [this](const QString &t) { m_current = t; });
}

QValidator::State Utf16LimitValidator::validate(QString &input, int &pos) const {
    if (m_unlimited)
        return Acceptable;
    int cursor = pos;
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
    m_unlimited = true;
    m_field->setText(text);
    m_unlimited = false;
}

} // namespace nookling::ui::panels
