/*
 * Derives translucent colours and gives widgets the panels' colours, through a style sheet for
 * text fields and a palette for whole panels.
 */
#include "ui/panels/palette.h"

#include <QPalette>
#include <QWidget>

namespace nookling::ui::palette {

QColor withOpacity(const QColor &colour, qreal opacity) {
    QColor out = colour;
    // Adding 0.5 rounds to the nearest step: 0.12 gives 30.6 and so alpha 31, 0.97 gives 247.35
    // and so 247.
    out.setAlpha(int(opacity * 255 + 0.5));
    return out;
}

QColor withAlpha(const QColor &colour, int alpha) {
    QColor out = colour;
    out.setAlpha(alpha);
    return out;
}

QString fieldStyleSheet() {
    return QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 7px; padding: 7px 8px;"
                          " background: %2; color: %3; }")
        .arg(kGrey300.name(), kWhite.name(), kInk.name());
}

void applyPanelPalette(QWidget *panel) {
    QPalette pal = panel->palette();
    const QColor placeholder = withOpacity(kInk, 128 / 255.0);
    // All three groups are set, or an inactive window or a disabled widget would fall back to the
    // theme's colours.
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, kWhite);
        pal.setColor(group, QPalette::Base, kWhite);
        pal.setColor(group, QPalette::WindowText, kInk);
        pal.setColor(group, QPalette::Text, kInk);
        pal.setColor(group, QPalette::ButtonText, kGrey700);
        pal.setColor(group, QPalette::PlaceholderText, placeholder);
    }
    panel->setPalette(pal);
}

} // namespace nookling::ui::palette
