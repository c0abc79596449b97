#pragma once

#include <QColor>
#include <QString>

class QWidget;

// The named colours of every panel (groups, settings, status editor,
// character picker, login card, friends' figures and menu, chat windows and
// toasts), so a look is changed in one place and no panel takes a colour from
// the system's theme.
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
inline const QColor kGrey800(0x1f, 0x29, 0x37); // chat title bar, chat button text
inline const QColor kInk(0x11, 0x18, 0x27);
inline const QColor kBlack(0x00, 0x00, 0x00);

// Slate: the chat's quiet text and its scroll bar.
inline const QColor kSlate300(0xcb, 0xd5, 0xe1);
inline const QColor kSlate500(0x64, 0x74, 0x8b);

// Blue: selection and the active tab.
inline const QColor kBlue50(0xef, 0xf6, 0xff);
inline const QColor kBlue200(0xbf, 0xdb, 0xfe);
inline const QColor kBlue600(0x25, 0x63, 0xeb);
inline const QColor kBlue700(0x1d, 0x4e, 0xd8);
inline const QColor kLoginBlue(0x00, 0x70, 0xf3); // the login card's button and link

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

// `colour` with alpha `alpha` (0 to 255).
QColor withAlpha(const QColor &colour, int alpha);

// The floating panels' card: a nearly opaque white with a faint ink border.
inline const QColor kPanelFill = withOpacity(kWhite, 0.97);
inline const QColor kPanelBorder = withOpacity(kInk, 0.12);

// Shadows and halos.
inline const QColor kStatusBubbleShadow = withOpacity(kBlack, 0.15);
inline const QColor kLoginCardShadow = withAlpha(kBlack, 77);
inline const QColor kSwitchKnobShadowOuter = withAlpha(kBlack, 24);
inline const QColor kSwitchKnobShadowInner = withAlpha(kBlack, 40);
inline const QColor kFriendBubbleShadow = withAlpha(kBlack, 6); // per ring, four rings
inline const QColor kFriendNameHaloOuter = withAlpha(kBlack, 70);
inline const QColor kFriendNameHaloInner = withAlpha(kBlack, 150);
inline const QColor kFriendMenuShadow = withAlpha(kSlate900, 4); // per ring, eight rings

// Chat windows and toasts.
inline const QColor kToastFill = withOpacity(kWhite, 0.96);
inline const QColor kToastBorder = withOpacity(kInk, 0.12);
inline const QColor kToastShadow = withOpacity(kSlate900, 0.2);
inline const QColor kChatWindowShadow = withAlpha(kSlate900, 0x47);
inline const QColor kChatWindowBorder = withOpacity(kSlate900, 0.22);
inline const QColor kChatComposerBorder = withAlpha(kSlate900, 26);
inline const QColor kChatResizeGrip = withAlpha(kSlate500, 150);

// The panels' one-line text field: 1 px grey-300 border, radius 7, padding
// 7 8, ink on white.
QString fieldStyleSheet();

// Gives `panel` and everything in it the panels' colours in place of the
// system theme's: text and field text in ink on white, placeholders in ink at
// half strength, so a dark desktop theme leaves the panel readable.
void applyPanelPalette(QWidget *panel);

} // namespace nookling::ui::palette
