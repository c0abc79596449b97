/*
 * Works out what the status bubble, the status editor and the side panels show and where they sit,
 * from plain values and with no state kept between calls. A stored AvatarState is read into
 * EditorChoices, the toggles change that copy, and preview() and changes() turn it into actions.
 * Positions build on each other: the editor is placed from the cat, the side panel from the
 * editor's left edge. The text functions count in UTF-16 units and treat a surrogate pair as one
 * character.
 */
#include "ui/panels/statusrules.h"

#include "core/utf16.h"

#include <QLineF>

#include <algorithm>

namespace nookling::ui::panels {

namespace {

struct EmojiRow {
    const char16_t *expression;
    const char16_t *emoji;
};

// The bubble and the editor differ only for "neutral", which the bubble leaves bare.
constexpr EmojiRow kEditorEmoji[] = {
    {u"neutral", u"\U0001F610"}, {u"smile", u"\U0001F60A"}, {u"sad", u"\U0001F614"},
    {u"cry", u"\U0001F622"},     {u"angry", u"\U0001F620"}, {u"sleepy", u"\U0001F62A"},
};

} // namespace

QString editorEmoji(const QString &expression) {
    for (const EmojiRow &row : kEditorEmoji) {
        if (expression == QStringView(row.expression))
            return QString::fromUtf16(row.emoji);
    }
    // An unknown id gives an empty string, which bubbleText reads as "no emoji" and so adds no
    // leading space.
    return QString();
}

QString bubbleEmoji(const QString &expression) {
    if (expression == QStringLiteral("neutral"))
        return QString();
    return editorEmoji(expression);
}

bool isAsleep(const AvatarState &state) {
    return state.motionState == motion::kSleep || state.isAfk;
}

QString bubbleText(const AvatarState &state) {
    // Sleep is tested first and hides both the emoji and the status: text "Lunch" with isAfk set
    // shows just "Zzz".
    const bool asleep = isAsleep(state);
    const QString emoji = asleep ? QString() : bubbleEmoji(state.expression);
    QString text;
    if (asleep)
        text = QStringLiteral("Zzz");
    else if (state.statusText.isEmpty())
        text = QStringLiteral("What's up?");
    else
        text = state.statusText;
    return emoji.isEmpty() ? text : emoji + QLatin1Char(' ') + text;
}

// A cat at (100, 200) gives (158, 204): 10 px right of the middle of its 96 px width.
QPoint bubbleAnchor(QPoint catPos) {
    return QPoint(catPos.x() + 58, catPos.y() + 4);
}

// Straight-line distance, limit included: a move of (3, 2) is about 3.6 px and still a click, (3,
// 3) is about 4.2 px and is not.
bool isClick(QPointF press, QPointF release) {
    return QLineF(press, release).length() <= kBubbleClickTolerancePx;
}

int editorLeft(int catX, int windowWidth) {
    // The right side is preferred. With catX 300 in a 600 px window, right is 404 and 404 + 240
    // does not fit, so the editor goes left to 300 - 240 - 20 = 40.
    const int right = catX + kCatSize + kEditorGap;
    if (right + kEditorWidth <= windowWidth)
        return right;
    return std::max(0, catX - kEditorWidth - kEditorFallbackGap);
}

int sidePanelLeft(int editorLeftX, int windowWidth) {
    // With the editor at 40 in a 600 px window, right is 320 and 320 + 310 does not fit; the left
    // side would be -310, so the panel is held at 0.
    const int right = editorLeftX + kEditorWidth + kSidePanelGap;
    if (right + kSidePanelWidth <= windowWidth)
        return right;
    return std::max(0, editorLeftX - kSidePanelWidth - kSidePanelGap);
}

QPoint clampPanelPosition(QPoint startPosition, QPoint shift, int panelWidth, int minVisibleHeight,
                          QSize windowSize) {
    // std::clamp requires an upper bound no lower than the lower one, so a panel wider than the
    // window gets maxX 0 and is pinned to the left edge.
    const int maxX = std::max(0, windowSize.width() - panelWidth);
    const int maxY = std::max(0, windowSize.height() - minVisibleHeight);
    return QPoint(std::clamp(startPosition.x() + shift.x(), 0, maxX),
                  std::clamp(startPosition.y() + shift.y(), 0, maxY));
}

QString motionOfSwitches(bool working, bool sleep) {
    if (sleep)
        return motion::kSleep;
    if (working)
        return motion::kWorking;
    return motion::kIdle;
}

EditorChoices EditorChoices::from(const AvatarState &stored) {
    EditorChoices c;
    c.text = stored.statusText;
    c.expression = stored.expression;
    // Away counts as sleep here, so a stored working motion with isAfk set comes back from
    // changes() as the sleep motion even if no switch was touched.
    c.sleep = stored.motionState == motion::kSleep || stored.isAfk;
    // Both on (working motion while away): Sleep wins, so at most one shows on.
    c.working = stored.motionState == motion::kWorking && !c.sleep;
    return c;
}

// Clearing the other switch needs no test: from() and both toggles never leave the two on
// together.
void EditorChoices::toggleWorking() {
    working = !working;
    sleep = false;
}

void EditorChoices::toggleSleep() {
    sleep = !sleep;
    working = false;
}

actions::SetEditorPreview EditorChoices::preview(const AvatarState &stored) const {
    actions::SetEditorPreview p;
    p.expression = expression;
    // Hair, weapon and layers are not among the choices, so they come from the state given to this
    // call, not from the one the editor started with.
    p.hairId = stored.hairId;
    p.weaponId = stored.weaponId;
    p.motionState = motion();
    p.isAfk = sleep;
    p.layerVisibility = LayerVisibilityPatch::from(stored.layerVisibility);
    return p;
}

actions::ApplyEditorChanges EditorChoices::changes(const AvatarState &stored) const {
    actions::ApplyEditorChanges c;
    c.statusText = text;
    c.expression = expression;
    c.hairId = stored.hairId;
    c.weaponId = stored.weaponId;
    c.motionState = motion();
    c.isAfk = sleep;
    c.layerVisibility = LayerVisibilityPatch::from(stored.layerVisibility);
    return c;
}

std::optional<QString> limitTyping(const QString &before, const QString &after, int limit,
                                   int *cursor) {
    // The edit is `before` with [prefix, before.size() - suffix) replaced by
    // after's [prefix, after.size() - suffix). Both ends are moved off
    // surrogate pairs so the inserted part holds whole characters.
    const qsizetype shortest = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < shortest && before.at(prefix) == after.at(prefix))
        ++prefix;
    // Two different emoji can share their first unit: changing U+1F600 to U+1F601 matches the high
    // surrogate, so the prefix steps back to take in the whole pair.
    if (prefix > 0 && after.at(prefix - 1).isHighSurrogate())
        --prefix;
    qsizetype suffix = 0;
    // The bound keeps the suffix out of units the prefix already took: going from "a" to "aa"
    // gives prefix 1, suffix 0 and "a" as the insertion.
    while (suffix < shortest - prefix &&
           before.at(before.size() - 1 - suffix) == after.at(after.size() - 1 - suffix))
        ++suffix;
    if (suffix > 0 && after.at(after.size() - suffix).isLowSurrogate())
        --suffix;

    const QString inserted = after.mid(prefix, after.size() - prefix - suffix);
    // A text already over the limit can still be shortened or changed at equal length; only growth
    // is cut.
    if (after.size() <= limit || after.size() <= before.size()) {
        if (cursor)
            *cursor = int(prefix + inserted.size());
        return after;
    }
    // What stays is the prefix plus the suffix. Pasting 5 units into 38 with a limit of 40 gives
    // 43 - 5 = 38 kept, so 2 units of the paste fit.
    const qsizetype kept = after.size() - inserted.size();
    const QString cut = truncateUtf16(inserted, int(limit - kept));
    // The edit is refused as a whole and `cursor` is left untouched.
    if (cut.isEmpty())
        return std::nullopt;
    if (cursor)
        *cursor = int(prefix + cut.size());
    return after.left(prefix) + cut + after.right(suffix);
}

namespace {

bool isPictograph(char32_t c) {
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x2300 && c <= 0x23FF);
}

// Joiners, variation selectors and skin tones stay with the emoji before them.
bool joinsEmoji(char32_t c) {
    return c == 0x200D || c == 0xFE0F || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF);
}

} // namespace

QList<TextRun> emojiRuns(const QString &text) {
    QList<TextRun> runs;
    qsizetype i = 0;
    while (i < text.size()) {
        // A surrogate without its partner is taken as a single unit; it lies in none of the emoji
        // ranges and so goes to a text run.
        char32_t c = text.at(i).unicode();
        qsizetype len = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() &&
            text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            len = 2;
        }
        const bool previousEmoji = !runs.isEmpty() && runs.last().emoji;
        // A joiner counts as emoji only straight after an emoji run; U+FE0F after a letter stays
        // in the text run.
        const bool emoji = isPictograph(c) || (previousEmoji && joinsEmoji(c));
        // A new run starts only when the kind changes, so "Hi" followed by two emoji gives two
        // runs, and the runs joined together give back `text`. Empty text gives no runs.
        if (runs.isEmpty() || runs.last().emoji != emoji)
            runs.append(TextRun{QString(), emoji});
        runs.last().text += text.mid(i, len);
        i += len;
    }
    return runs;
}

} // namespace nookling::ui::panels
