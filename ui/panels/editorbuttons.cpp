#include "ui/panels/editorbuttons.h"

#include "ui/panels/emojitext.h"
#include "ui/panels/palette.h"
#include "ui/panels/statusrules.h"

#include <QLineEdit>
#include <QPainter>
#include <QSvgRenderer>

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
    static const QString kOpen =
        QStringLiteral("<path d='M1 12s4-8 11-8 11 8 11 8-4 8-11 8-11-8-11-8z'/>"
                       "<circle cx='12' cy='12' r='3'/>");
    static const QString kClosed = QStringLiteral(
        "<path d='M17.94 17.94A10.07 10.07 0 0 1 12 20c-7 0-11-8-11-8a18.45 18.45 0 0 1 "
        "5.06-5.94'/>"
        "<path d='M9.9 4.24A9.12 9.12 0 0 1 12 4c7 0 11 8 11 8a18.5 18.5 0 0 1-2.16 3.19'/>"
        "<path d='M14.12 14.12a3 3 0 1 1-4.24-4.24'/>"
        "<line x1='1' y1='1' x2='23' y2='23'/>");
    // The power sign: "\u23FB" is missing from the common fonts, so it is drawn.
    static const QString kPower = QStringLiteral("<path d='M18.36 6.64a9 9 0 1 1-12.73 0'/>"
                                                 "<line x1='12' y1='2' x2='12' y2='12'/>");
    const QString &shape = icon == SquareButton::Icon::EyeOpen     ? kOpen
                           : icon == SquareButton::Icon::EyeClosed ? kClosed
                                                                   : kPower;
    const QString svg =
        QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' "
                       "fill='none' stroke='%1' stroke-width='2' stroke-linecap='round' "
                       "stroke-linejoin='round'>%2</svg>")
            .arg(colour.name(QColor::HexRgb), shape);
    QSvgRenderer renderer(svg.toUtf8());
    renderer.render(&p, box);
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
