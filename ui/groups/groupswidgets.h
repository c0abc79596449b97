#pragma once

#include "ui/panels/boxbutton.h"

#include <QLabel>
#include <QWidget>

class QLineEdit;

// The groups panel's small painted pieces: buttons in the panel's looks, boxes,
// one-line labels that end in an ellipsis, and its text fields.
namespace nookling::ui::groups {

// A button in one of the panel's looks.
class GroupsButton : public panels::BoxButton {
    Q_OBJECT
public:
    enum class Look {
        Header,     // Refresh, Sign out
        Close,      // "x"
        TabActive,  // the current tab
        Tab,        // the other tabs
        Green,      // Create group, Join group, Invite, Save of rename
        Plain,      // Rename, Cancel, Save of nickname
        Red,        // Leave, Delete and their confirmations
        ListToggle, // the group list's full-width toggle
        On,         // a shown group's toggle
        Off,        // a hidden group's toggle
        Unhide,     // a hidden member's button
        InviteCode, // the invite code, in a monospace font
    };

    GroupsButton(const QString &text, Look look, QWidget *parent = nullptr);
    void setLook(Look look);
    Look look() const { return m_look; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintContent(QPainter &painter, const QRect &contentRect) override;

private:
    Look m_look;
    Qt::Alignment m_align = Qt::AlignCenter;
};

// A rounded box with a background and a solid or dashed border.
class StyledBox : public QWidget {
    Q_OBJECT
public:
    struct Style {
        QColor background;
        QColor border;
        qreal borderWidth = 1;
        qreal radius = 7;
        bool dashed = false;
        bool operator==(const Style &) const = default;
    };

    explicit StyledBox(const Style &style, QWidget *parent = nullptr);
    void setBoxStyle(const Style &style);
    Style boxStyle() const { return m_style; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Style m_style;
};

// One line of text cut with an ellipsis when it does not fit.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_full;
};

// A label in `pixelSize` px and `colour`.
QLabel *makeLabel(const QString &text, int pixelSize, const QColor &colour, QWidget *parent,
                  int weight = -1);
// The panel's text field: full width, placeholder, typing limited to `limit`
// UTF-16 units (0: no limit).
QLineEdit *makeField(const QString &placeholder, int limit, QWidget *parent);
// The join form's code field: every typed letter turns upper case; no limit.
QLineEdit *makeCodeField(const QString &placeholder, QWidget *parent);
// Sets a field's text whole, past its typing limit.
void setFieldText(QLineEdit *field, const QString &text);
// "ui-monospace, SFMono-Regular, Menlo, monospace" at `pixelSize`.
QFont monospaceFont(int pixelSize);

} // namespace nookling::ui::groups
