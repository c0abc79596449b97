/*
 * Builds the buttons, boxes, one-line labels and text fields of the groups panel. A button's look
 * selects one row of colours and metrics; setLook copies that row into the base button, and the
 * size hints and paintContent then work from the font, padding and alignment it left there.
 * StyledBox and ElidedLabel paint from a stored style or text, so their setters store the value
 * and ask for a repaint. Both field makers share one styling helper and differ in the validator,
 * which setFieldText later looks at to choose how the text is set.
 */
#include "ui/groups/groupswidgets.h"

#include "ui/groups/groupsrules.h"
#include "ui/panels/editorbuttons.h"
#include "ui/panels/palette.h"

#include <QFontDatabase>
#include <QLineEdit>
#include <QPainter>
#include <QValidator>

namespace nookling::ui::groups {

namespace {

// styleOf fills this by position, so the order of the fields must not change. Header's 1, 7, 11,
// 4, 7 reads as a 1 px border, radius 7, 11 px text, 4 px of padding above and below and 7 px at
// the sides.
struct LookStyle {
    QColor background;
    QColor border;
    QColor text;
    qreal borderWidth = 1;
    qreal radius = 7;
    int pixelSize = 12;
    int padV = 7;
    int padH = 9;
};

LookStyle styleOf(GroupsButton::Look look) {
    using L = GroupsButton::Look;
    const QColor white(Qt::white);
    const QColor grey50(0xf9, 0xfa, 0xfb);
    const QColor grey200(0xe5, 0xe7, 0xeb);
    const QColor grey300(0xd1, 0xd5, 0xdb);
    switch (look) {
    case L::Header:
        return {white, grey200, palette::kGrey600, 1, 7, 11, 4, 7};
    case L::Close:
        return {grey50, grey200, palette::kGrey600, 1, 6, 12, 0, 0};
    case L::TabActive:
        return {palette::kBlue50, palette::kBlue600, palette::kBlue700, 2, 7, 12, 6, 8};
    case L::Tab:
        return {white, grey200, palette::kGrey700, 1, 7, 12, 6, 8};
    case L::Green:
        return {palette::kEmerald500, palette::kEmerald500, white, 1, 7, 12, 7, 9};
    case L::Plain:
        return {white, grey300, palette::kGrey700, 1, 7, 12, 7, 9};
    case L::Red:
        return {palette::kRose50, palette::kRed200, palette::kRose700, 1, 7, 11, 5, 8};
    case L::ListToggle:
        return {grey50, grey200, palette::kGrey700, 1, 7, 12, 7, 8};
    case L::On:
        return {palette::kEmerald50, palette::kEmerald500, palette::kEmerald700, 1, 7, 11, 5, 8};
    case L::Off:
        return {grey50, grey300, palette::kGrey500, 1, 7, 11, 5, 8};
    case L::Unhide:
        return {palette::kBlue50, palette::kBlue200, palette::kBlue600, 1, 5, 10, 2, 6};
    case L::InviteCode:
        return {grey50, grey300, palette::kInk, 1, 7, 12, 7, 8};
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new look gets no row.
    return {};
}

// Turns every typed letter upper case as it is typed.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // The work is done by rewriting `input`, which QLineEdit takes back as its new text.
    // Acceptable in every case means that no keystroke is refused.
    State validate(QString &input, int &) const override {
        input = typedInviteCode(input);
        return Acceptable;
    }
};

} // namespace

// --- GroupsButton ----------------------------------------------------------------

GroupsButton::GroupsButton(const QString &text, Look look, QWidget *parent)
    : panels::BoxButton(parent), m_look(look) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setLook(look);
}

void GroupsButton::setLook(Look look) {
    m_look = look;
    const LookStyle st = styleOf(look);
    panels::BoxStyle style;
    style.background = st.background;
    style.border = st.border;
    style.text = st.text;
    style.borderWidth = st.borderWidth;
    style.radius = st.radius;
    setBoxStyle(style);
    setFont(look == Look::InviteCode ? monospaceFont(st.pixelSize)
                                     : panels::pixelFont(st.pixelSize));
    setPadding(st.padV, st.padH);
    // These are the two looks that minimumSizeHint lets shrink, so their text starts at the left
    // edge; the others are centred.
    m_align = (look == Look::ListToggle || look == Look::InviteCode)
                  ? Qt::AlignLeft | Qt::AlignVCenter
                  : Qt::AlignCenter;
    // Close has no padding in its row, so its square is fixed here instead of being measured from
    // the text.
    if (look == Look::Close)
        setFixedSize(24, 24);
    // Font and padding feed the size hints, so the layout must ask for them again.
    updateGeometry();
    update();
}

QSize GroupsButton::sizeHint() const {
    // A little room over the measured text: rounded advances must not make
    // a label that fits end in an ellipsis.
    const QSize base = panels::BoxButton::sizeHint();
    return QSize(base.width() + 2, base.height());
}

QSize GroupsButton::minimumSizeHint() const {
    // Full-width looks may shrink (their text ends in an ellipsis).
    if (m_look == Look::ListToggle || m_look == Look::InviteCode)
        return QSize(0, sizeHint().height());
    // The other looks never ask for less than their full hint, which keeps a layout from cutting
    // their labels.
    return sizeHint();
}

void GroupsButton::paintContent(QPainter &painter, const QRect &contentRect) {
    painter.setFont(font());
    if (!isEnabled())
        painter.setOpacity(0.45); // a disabled tab (Manage without groups) fades its label
    const QFontMetrics fm(font());
    // An overflow of up to 2 px is drawn whole. In a 50 px content rect a 52 px label stays as it
    // is, while a 53 px one is cut to fit 50.
    const QString shown = fm.horizontalAdvance(text()) <= contentRect.width() + 2
                              ? text()
                              : fm.elidedText(text(), Qt::ElideRight, contentRect.width());
    // The content may be a pixel or two narrower than the text's advance;
    // a left-aligned text may use the padding for it.
    const QRect area = m_align & Qt::AlignHCenter ? contentRect.adjusted(-2, 0, 2, 0) : contentRect;
    // For centred text the area is 2 px wider on each side, which makes room for the overflow
    // accepted above.
    painter.drawText(area, int(m_align), shown);
}

// --- StyledBox -------------------------------------------------------------------

StyledBox::StyledBox(const Style &style, QWidget *parent) : QWidget(parent), m_style(style) {}

// An equal style costs no repaint, so callers can pass one at every refresh, as
// MemberRow::setMember does.
void StyledBox::setBoxStyle(const Style &style) {
    if (style == m_style)
        return;
    m_style = style;
    update();
}

void StyledBox::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal bw = m_style.borderWidth;
    QPen pen(m_style.border, bw);
    // Dash lengths count in pen widths: a 1 px border gets 3 px dashes and 3 px gaps.
    if (m_style.dashed)
        pen.setDashPattern({3, 3});
    // Qt draws a pen of width 0 as a one-pixel line, so a box without a border needs NoPen.
    p.setPen(bw > 0 ? pen : QPen(Qt::NoPen));
    p.setBrush(m_style.background.isValid() ? QBrush(m_style.background) : QBrush(Qt::NoBrush));
    // A stroke is centred on its path, so the path moves in by half the border to keep the whole
    // stroke inside the widget. The radius shrinks by the same amount: width 1 and radius 7 give
    // an inset of 0.5 and a path radius of 6.5, so the outer edge still has radius 7.
    const QRectF box = QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
    p.drawRoundedRect(box, m_style.radius - bw / 2, m_style.radius - bw / 2);
}

// --- ElidedLabel -----------------------------------------------------------------

ElidedLabel::ElidedLabel(QWidget *parent) : QLabel(parent) {
    // Ignored makes the layout disregard the text's width, so a long name cannot widen the panel;
    // the height stays at the hint.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// The hints and the painting use m_full, and QLabel's copy keeps text() in step with it. Calling
// setText alone would leave the old text on screen.
void ElidedLabel::setFullText(const QString &text) {
    m_full = text;
    setText(text);
    updateGeometry();
    update();
}

QSize ElidedLabel::minimumSizeHint() const {
    return QSize(0, fontMetrics().height());
}

QSize ElidedLabel::sizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(m_full), fontMetrics().height());
}

// Replaces QLabel's painting. The cut is made from the current width at each paint, so a resize
// needs no extra work.
void ElidedLabel::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setFont(font());
    // Inside a member function palette() is QWidget's accessor, not the palette namespace used
    // elsewhere here.
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(m_full, Qt::ElideRight, width()));
}

// --- helpers ---------------------------------------------------------------------

QLabel *makeLabel(const QString &text, int pixelSize, const QColor &colour, QWidget *parent,
                  int weight) {
    auto *label = new QLabel(text, parent);
    label->setFont(panels::pixelFont(pixelSize, weight));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    // Without text interaction QLabel ignores mouse presses and they go on to the parent, so a
    // press on MemberRow's role label can still start a drag.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // The default format guesses, and would read text that looks like markup as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

namespace {
QLineEdit *styledField(const QString &placeholder, QWidget *parent) {
    auto *field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFont(panels::pixelFont(12));
    field->setFrame(false);
    field->setStyleSheet(palette::fieldStyleSheet());
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Matters on macOS only, where a native focus ring would be drawn around the field.
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    return field;
}
} // namespace

QLineEdit *makeField(const QString &placeholder, int limit, QWidget *parent) {
    QLineEdit *field = styledField(placeholder, parent);
    // The pointer is not kept here; setFieldText looks for the validator through the field.
    if (limit > 0)
        new panels::Utf16LimitValidator(limit, field);
    return field;
}

QLineEdit *makeCodeField(const QString &placeholder, QWidget *parent) {
    QLineEdit *field = styledField(placeholder, parent);
    // setValidator does not take ownership, so the field is also the validator's parent and
    // deletes it.
    field->setValidator(new UpperCaseValidator(field));
    return field;
}

void setFieldText(QLineEdit *field, const QString &text) {
    // The cast gives null both without a validator and for the code field's UpperCaseValidator, so
    // those fields take the plain setText. The const_cast is there because QLineEdit hands out its
    // validator as const.
    if (auto *limit = qobject_cast<panels::Utf16LimitValidator *>(
            const_cast<QValidator *>(field->validator())))
        limit->setTextUnlimited(text);
    else
        field->setText(text);
}

QFont monospaceFont(int pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // font.family() is read before setFamilies replaces the list, so the system's fixed font ends
    // up last, as the fallback.
    font.setFamilies({QStringLiteral("ui-monospace"), QStringLiteral("SFMono-Regular"),
                      QStringLiteral("Menlo"), font.family()});
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace nookling::ui::groups
