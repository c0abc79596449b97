#pragma once

#include "ui/panels/boxbutton.h"

#include <QValidator>

class QLineEdit;

namespace nookling::ui::panels {

// One of the six expression buttons: the editor's emoji, selected in green.
class ExpressionButton : public BoxButton {
    Q_OBJECT
public:
    ExpressionButton(const QString &expression, QWidget *parent = nullptr);
    QString expression() const { return m_expression; }
    // Selected look, changing over 100 ms.
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

protected:
    void paintContent(QPainter &painter, const QRect &contentRect) override;

private:
    QString m_expression;
    bool m_selected = false;
};

// A full-width row that opens another panel: label at the left, the "↗" mark
// at the right, in the looks of a switch row (SwitchRow) beside it.
class RowButton : public BoxButton {
    Q_OBJECT
public:
    explicit RowButton(const QString &label, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintContent(QPainter &painter, const QRect &contentRect) override;
};

// The 28 × 28 buttons of the bottom row.
class SquareButton : public BoxButton {
    Q_OBJECT
public:
    enum class Look { Normal, Active, Danger };
    enum class Icon { None, EyeOpen, EyeClosed, Power };
    explicit SquareButton(QWidget *parent = nullptr);
    void setLook(Look look);
    Look look() const { return m_look; }
    void setIcon(Icon icon);
    Icon iconKind() const { return m_icon; }

protected:
    void paintContent(QPainter &painter, const QRect &contentRect) override;

private:
    Look m_look = Look::Normal;
    Icon m_icon = Icon::None;
};

// "Cancel" and "Save".
class ActionButton : public BoxButton {
    Q_OBJECT
public:
    enum class Look { Plain, Primary };
    ActionButton(const QString &label, Look look, QWidget *parent = nullptr);
};

// Stops typing at a number of UTF-16 units; a longer text set from code stays whole.
class Utf16LimitValidator : public QValidator {
    Q_OBJECT
public:
    // Installs itself on `field` and follows its text.
    Utf16LimitValidator(int limit, QLineEdit *field);
    State validate(QString &input, int &pos) const override;
    // Sets the field's text whole, whatever its length.
    void setTextUnlimited(const QString &text);

private:
    QLineEdit *m_field;
    int m_limit;
    QString m_current;
    bool m_unlimited = false;
};

// Draws a line icon of the bottom row in `box` with `colour`.
void paintLineIcon(QPainter &painter, const QRectF &box, SquareButton::Icon icon,
                   const QColor &colour);

} // namespace nookling::ui::panels
