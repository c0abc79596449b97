/*
 * Pure calculations for the settings panel: minutes from a threshold, tick positions, panel
 * placement, and the state machine and texts of account deletion. Nothing is stored here. The
 * caller keeps the DeletionState, passes it through reduce with an action, and asks the two text
 * functions what to show for the result.
 */
#include "ui/panels/settingsrules.h"

#include <algorithm>
#include <cmath>

namespace nookling::ui::panels {

int thresholdMinutes(double thresholdMs) {
    // floor(x + 0.5) rounds halves up, also for the (unexpected) negative ones.
    return int(std::floor(thresholdMs / 60000.0 + 0.5));
}

bool canSaveThreshold(int sliderMinutes, double thresholdMs) {
    // Compares whole minutes, so 100000 ms counts as 2 and a slider at 2 has nothing to save.
    return sliderMinutes != thresholdMinutes(thresholdMs);
}

double tickFraction(int minutes) {
    return double(minutes - kAfkMinMinutes) / double(kAfkMaxMinutes - kAfkMinMinutes);
}

// With a row of 290 and a tick of 2, minute 1 starts at 0, minute 15 at 140 - 1 = 139 and minute
// 30 at 290 - 2 = 288.
double tickLeft(int minutes, double rowWidth, double tickWidth) {
    const double fraction = tickFraction(minutes);
    const double point = fraction * rowWidth;
    if (fraction <= 0)
        return point;
    if (fraction >= 1)
        return point - tickWidth;
    return point - tickWidth / 2;
}

QPoint defaultSettingsPanelPosition(int windowWidth) {
    // A window 1000 wide gives x = 360; below 660 the left margin of 20 takes over.
    return QPoint(std::max(20, windowWidth - 640), 76);
}

int settingsPanelMaxHeight(int windowHeight) {
    return windowHeight - 40;
}

DeletionState reduce(DeletionState state, const DeletionAction &action) {
    using Type = DeletionAction::Type;
    switch (state) {
    case DeletionState::Idle:
        return action.type == Type::PressDelete ? DeletionState::Confirming : state;
    case DeletionState::Confirming:
    case DeletionState::Error:
        if (action.type == Type::Cancel)
            return DeletionState::Idle;
        if (action.type == Type::Confirm && action.hasAccessToken)
            return DeletionState::Deleting;
        return state;
    case DeletionState::Deleting:
        // A running deletion ignores Cancel and a second Confirm; only Fail leaves this state.
        return action.type == Type::Fail ? DeletionState::Error : state;
    }
    return state;
}

QString deletionQuestion(DeletionState state) {
    switch (state) {
    case DeletionState::Confirming:
        return QStringLiteral("Really delete?");
    case DeletionState::Error:
        return QStringLiteral("Failed. Retry?");
    default:
        return {};
    }
}

QString deletionConfirmLabel(DeletionState state) {
    switch (state) {
    case DeletionState::Confirming:
        return QStringLiteral("Yes, delete");
    case DeletionState::Error:
        return QStringLiteral("Retry");
    default:
        return {};
    }
}

} // namespace nookling::ui::panels
