/*
 * Flows items into lines and reports the height that results. Measuring and placing share one
 * pass: heightForWidth calls arrange without applying, setGeometry calls it with applying, so both
 * break lines at the same items. The layout owns the items in m_items until takeAt hands one to
 * its caller.
 */
#include "ui/panels/settingswraplayout.h"

#include <QWidget>

namespace nookling::ui::panels {

SettingsWrapLayout::SettingsWrapLayout(QWidget *parent, int spacing)
    : QLayout(parent), m_gap(spacing) {
    // arrange and the size hints take no account of margins, so the style's default margins must
    // be off.
    setContentsMargins(0, 0, 0, 0);
}

SettingsWrapLayout::~SettingsWrapLayout() {
    // takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void SettingsWrapLayout::addItem(QLayoutItem *item) {
    m_items << item;
}

QLayoutItem *SettingsWrapLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem *SettingsWrapLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int SettingsWrapLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize SettingsWrapLayout::sizeHint() const {
    // All on one line.
    int w = 0;
    int h = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        w += (w > 0 ? m_gap : 0) + item->sizeHint().width();
        h = std::max(h, item->sizeHint().height());
    }
    return QSize(w, h);
}

QSize SettingsWrapLayout::minimumSize() const {
    // One item per line at the narrowest.
    QSize size;
    for (QLayoutItem *item : m_items) {
        // arrange gives items their size hint, so the minimum must not fall below it.
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize().expandedTo(item->sizeHint()));
    }
    return size;
}

void SettingsWrapLayout::setGeometry(const QRect &rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int SettingsWrapLayout::arrange(const QRect &rect, bool apply) const {
    struct Line {
        QList<QLayoutItem *> items;
        int height = 0;
    };
    // Starting with one empty line keeps lines.last() valid from the first item on.
    QList<Line> lines(1);
    int x = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        // With width 100 and gap 6, items of 60 and 40 need 106 and wrap, while 60 and 34 just
        // fit. An item wider than the row stays on an empty line and sticks out, as wrapping would
        // not help it.
        if (!lines.last().items.isEmpty() && x + m_gap + hint.width() > rect.width()) {
            lines.append(Line());
            x = 0;
        }
        x += (lines.last().items.isEmpty() ? 0 : m_gap) + hint.width();
        lines.last().items << item;
        lines.last().height = std::max(lines.last().height, hint.height());
    }
    int y = rect.y();
    for (const Line &line : std::as_const(lines)) {
        if (line.items.isEmpty())
            continue;
        int lx = rect.x();
        for (QLayoutItem *item : line.items) {
            const QSize hint = item->sizeHint();
            if (apply)
                item->setGeometry(QRect(QPoint(lx, y + (line.height - hint.height()) / 2), hint));
            lx += hint.width() + m_gap;
        }
        y += line.height + m_gap;
    }
    // Takes off the gap added after the last line; without visible items the result would be
    // negative, hence the 0.
    return std::max(0, y - m_gap - rect.y());
}

} // namespace nookling::ui::panels
