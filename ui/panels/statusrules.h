#pragma once

#include "core/avatar/avatarstate.h"

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>

#include <optional>

// The rules of the status bubble, the status editor and the floating panels,
// as plain functions so they are tested without a display.
namespace nookling::ui::panels {

// Geometry of the user's cat and of the panels around it (logical px).
inline constexpr int kCatSize = 96;
inline constexpr int kEditorWidth = 240;
inline constexpr int kEditorGap = 8;          // between the cat's right edge and the editor
inline constexpr int kEditorFallbackGap = 20; // between the editor and the cat on the left
inline constexpr int kSidePanelWidth = 310;
inline constexpr int kSidePanelGap = 40;
inline constexpr int kDefaultMinVisibleHeight = 48;
inline constexpr int kStatusTextLimit = 40; // UTF-16 code units
inline constexpr double kBubbleClickTolerancePx = 4.0;

// The expression's emoji in the bubble: empty for "neutral" and unknown ids.
QString bubbleEmoji(const QString &expression);
// The expression's emoji on the editor's buttons (the neutral face included).
QString editorEmoji(const QString &expression);

// Asleep: sleeping motion or away.
bool isAsleep(const AvatarState &state);
// The bubble's text: emoji, a space and the text; "Zzz" while asleep;
// "What's up?" for an empty status.
QString bubbleText(const AvatarState &state);

// The point where the bubble's bottom centre sits for a cat at `catPos`.
QPoint bubbleAnchor(QPoint catPos);

// A press and a release count as a click when no more than 4 px apart.
bool isClick(QPointF press, QPointF release);

// Left edge of the editor for a cat at x in a window `windowWidth` wide.
int editorLeft(int catX, int windowWidth);
// Left edge of a side panel (character, settings) beside an editor at `editorLeft`.
int sidePanelLeft(int editorLeft, int windowWidth);

// Where a dragged panel goes: the press-time position moved by `shift`, kept
// fully inside horizontally and at least `minVisibleHeight` visible at the bottom.
QPoint clampPanelPosition(QPoint startPosition, QPoint shift, int panelWidth, int minVisibleHeight,
                          QSize windowSize);

// The motion the editor's switches stand for.
QString motionOfSwitches(bool working, bool sleep);

// The editor's choices, held while it is open and started from the stored state.
struct EditorChoices {
    QString text;
    QString expression;
    bool working = false;
    bool sleep = false;
    bool characterOpen = false;

    static EditorChoices from(const AvatarState &stored);

    // A click on one switch flips it and turns the other one off.
    void toggleWorking();
    void toggleSleep();
    QString motion() const { return motionOfSwitches(working, sleep); }

    actions::SetEditorPreview preview(const AvatarState &stored) const;
    actions::ApplyEditorChanges changes(const AvatarState &stored) const;
};

// Typing limit in UTF-16 units. Given the field's text before and after an
// edit, the text to keep: `after` when it fits (or does not grow the text),
// else `after` with the inserted part cut so the whole stays within `limit`
// (never inside a surrogate pair); nullopt when nothing of the insertion fits.
// `cursor` is set to the end of what was inserted.
std::optional<QString> limitTyping(const QString &before, const QString &after, int limit,
                                   int *cursor = nullptr);

// A run of status text: emoji (drawn with a colour font) or other text.
struct TextRun {
    QString text;
    bool emoji = false;
    bool operator==(const TextRun &) const = default;
};

// Splits `text` into runs of emoji (pictographs, with their joiners and
// variation selectors) and of other text.
QList<TextRun> emojiRuns(const QString &text);

} // namespace nookling::ui::panels
