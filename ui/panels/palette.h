#pragma once

#include <QColor>
#include <QString>

class QWidget;

// The named colours of every panel (groups, settings, status editor,
// character picker), so a look is changed in one place and no panel takes a
// colour from the system's theme.
namespace nookling::ui::palette {

// Greys, lightest first; kInk is the panels' text.
inline const QColor kWhite(0xff, 0xff, 0xff);
inline const QColor kGrey50(0xf9, 0xfa, 0xfb);
inline const QColor kGrey100(0xf3, 0xf4, 0xf6);
inline const QColor kGrey200(0xe5, 0xe7, 0xeb);
inline const QColor kGrey300(0xd1, 0xd5, 0xdb);
inline const QColor kGrey400(0x9c, 0xa3, 0xaf);
inline const QColor kGrey500(0x6b, 0x72, 0x80);
inline const QColor kGrey600(0x4b, 0x55, 0x63);
inline const QColor kGrey700(0x37, 0x41, 0x51);
inline const QColor kInk(0x11, 0x18, 0x27);

// Blue: selection and the active tab.
inline const QColor kBlue50(0xef, 0xf6, 0xff);
inline const QColor kBlue200(0xbf, 0xdb, 0xfe);
inline const QColor kBlue600(0x25, 0x63, 0xeb);
inline const QColor kBlue700(0x1d, 0x4e, 0xd8);

// Emerald: confirming buttons, switches that are on, shown groups.
inline const QColor kEmerald50(0xec, 0xfd, 0xf5);
inline const QColor kEmerald500(0x10, 0xb9, 0x81);
inline const QColor kEmerald600(0x05, 0x96, 0x69);
inline const QColor kEmerald700(0x04, 0x78, 0x57);

// Green: the AFK pill's border and the picked outfit.
inline const QColor kGreen50(0xf0, 0xfd, 0xf4);
inline const QColor kGreen200(0xbb, 0xf7, 0xd0);
inline const QColor kGreen500(0x22, 0xc5, 0x5e);

// Rose and red: leaving, deleting and their confirmations.
inline const QColor kRose50(0xff, 0xf1, 0xf2);
inline const QColor kRose200(0xfe, 0xcd, 0xd3);
inline const QColor kRed200(0xfe, 0xca, 0xca);
inline const QColor kRose700(0xbe, 0x12, 0x3c);
inline const QColor kRose900(0x88, 0x13, 0x37);

inline const QColor kIndigo500(0x63, 0x66, 0xf1);
inline const QColor kSlate900(0x0f, 0x17, 0x2a); // the settings panel's shadow

// `colour` at `opacity` (0 to 1), rounded as a style sheet's rgba() would be.
QColor withOpacity(const QColor &colour, qreal opacity);

// The floating panels' card: a nearly opaque white with a faint ink border.
inline const QColor kPanelFill = withOpacity(kWhite, 0.97);
inline const QColor kPanelBorder = withOpacity(kInk, 0.12);

// The panels' one-line text field: 1 px grey-300 border, radius 7, padding
// 7 8, ink on white.
QString fieldStyleSheet();

// Gives `panel` and everything in it the panels' colours in place of the
// system theme's: text and field text in ink on white, placeholders in ink at
// half strength, so a dark desktop theme leaves the panel readable.
void applyPanelPalette(QWidget *panel);

} // namespace nookling::ui::palette
