#pragma once

#include <QPoint>
#include <QString>

#include <array>

// The rules of the settings panel (idle threshold slider, its ticks, account
// deletion), as plain functions so they are tested without a display.
namespace nookling::ui::panels {

inline constexpr int kSettingsPanelWidth = 310;
inline constexpr int kAfkMinMinutes = 1;
inline constexpr int kAfkMaxMinutes = 30;
inline constexpr std::array<int, 7> kAfkTickMinutes = {1, 5, 10, 15, 20, 25, 30};

// Whole minutes of a threshold in ms: the nearest, a half rounded up (90 s → 2).
int thresholdMinutes(double thresholdMs);

// "Save" only offers something when the slider differs from the threshold.
bool canSaveThreshold(int sliderMinutes, double thresholdMs);

// Where a tick stands: the fraction (minutes − 1) / 29 of the row's width.
double tickFraction(int minutes);

// The left edge of a tick `tickWidth` wide in a row `rowWidth` wide: the first
// tick starts at its point, the last ends at it, the others are centred on it,
// so none pokes out of the row.
double tickLeft(int minutes, double rowWidth, double tickWidth);

// Where the panel opens when nobody gives it a position.
QPoint defaultSettingsPanelPosition(int windowWidth);
// Its height limit in a window `windowHeight` high.
int settingsPanelMaxHeight(int windowHeight);

// --- account deletion ----------------------------------------------------------

enum class DeletionState { Idle, Confirming, Deleting, Error };

struct DeletionAction {
    enum class Type { PressDelete, Cancel, Confirm, Fail };
    Type type = Type::PressDelete;
    bool hasAccessToken = false; // for Confirm: without a token nothing is sent

    static DeletionAction pressDelete() { return {Type::PressDelete, false}; }
    static DeletionAction cancel() { return {Type::Cancel, false}; }
    static DeletionAction confirm(bool hasAccessToken) { return {Type::Confirm, hasAccessToken}; }
    static DeletionAction fail() { return {Type::Fail, false}; }
};

// The next deletion state. Moving into Deleting is the moment the request is
// sent; an action that does not apply to the state leaves it unchanged.
DeletionState reduce(DeletionState state, const DeletionAction &action);

// The question ("Really delete?" / "Failed. Retry?") and the confirming
// button's label ("Yes, delete" / "Retry"); empty outside those two states.
QString deletionQuestion(DeletionState state);
QString deletionConfirmLabel(DeletionState state);

} // namespace nookling::ui::panels
