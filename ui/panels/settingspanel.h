#pragma once

#include "core/settings/notificationpreferences.h"
#include "ui/panels/settingsrules.h"

#include <QHash>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace nookling {
class AvatarStore;
}

namespace nookling::ui::panels {

class AfkSlider;
class AfkTickRow;
class BoxButton;
class MinutesPill;
class MonitorPicker;
class PanelDragController;
class SwitchRow;

// The floating settings panel: the idle threshold (saved to the avatar store
// on "Save"), the notification switches (stored at once), the desktop
// switches (stepping back for full-screen applications, stored at once; start
// at log-in, written to the desktop at once and shown as the desktop has it;
// the monitor the overlay covers, stored at once), the signed-in account,
// sign-out and account deletion. Movable by its title; its slider value and
// deletion state start afresh with each panel.
class SettingsPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = kSettingsPanelWidth;

    // The signed-in account and what the panel may do with it. The callbacks
    // report once, with whether the call succeeded; they may be called after
    // the panel is gone (a successful sign-out removes it).
    struct Account {
        QString email;
        QString userId;
        std::function<bool()> hasAccessToken;
        std::function<void(std::function<void(bool ok)>)> deleteAccount;
        std::function<void(std::function<void(bool ok)>)> signOut;
    };

    // Without `initialPosition` the panel opens near the top right of `parent`.
    SettingsPanel(AvatarStore &avatar, SettingsProvider &settings, Account account,
                  std::optional<QPoint> initialPosition = std::nullopt, QWidget *parent = nullptr);

    QPoint position() const;
    int sliderMinutes() const { return m_minutes; }
    DeletionState deletionState() const { return m_deletion; }

    QWidget *titleWidget() const;
    QAbstractButton *closeButton() const;
    AfkSlider *slider() const { return m_slider; }
    AfkTickRow *tickRow() const { return m_ticks; }
    MinutesPill *minutesPill() const { return m_pill; }
    SwitchRow *switchRow(NotificationPreference field) const;
    SwitchRow *hideBehindFullscreenRow() const { return m_hideBehindFullscreen; }
    SwitchRow *startAtLoginRow() const { return m_startAtLogin; }
    MonitorPicker *monitorPicker() const { return m_monitor; }
    // Unfolds the rows below it.
    QAbstractButton *moreSwitchesRow() const;
    SwitchRow *shortcutRow() const { return m_shortcut; }
    // Records another combination for the shortcut.
    QAbstractButton *recordShortcutRow() const;
    SwitchRow *appearOfflineRow() const { return m_appearOffline; }
    SwitchRow *reducedMotionRow() const { return m_reducedMotion; }
    SwitchRow *rememberPlaceRow() const { return m_rememberPlace; }
    QWidget *accountBlock() const { return m_accountBlock; }
    QAbstractButton *deleteButton() const;
    QAbstractButton *cancelButton() const;
    QAbstractButton *confirmButton() const;
    QAbstractButton *signOutButton() const;
    QAbstractButton *saveButton() const;
    QLabel *questionLabel() const { return m_question; }
    QLabel *deletingLabel() const { return m_deleting; }
    QScrollArea *scrollArea() const { return m_scroll; }

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildAfkSection();
    QWidget *buildNotificationsSection();
    QWidget *buildDesktopSection();
    // The switches pet users ask for, under the desktop ones.
    void addSwitchRows(QWidget *section, QVBoxLayout *column);
    void addRecordRow(QVBoxLayout *rows);
    QWidget *buildAccountSection();
    QWidget *buildFooter();

    void setMinutes(int minutes);
    void save();
    void syncSave();
    void syncSwitches();
    void syncDesktopSwitches();
    void syncSwitchRows();
    void applyDeletion(const DeletionAction &action);
    void startDeletion();
    void syncDeletion();
    void fitHeight();

    AvatarStore &m_avatar;
    SettingsProvider &m_settings;
    Account m_account;
    int m_minutes = kAfkMinMinutes;
    DeletionState m_deletion = DeletionState::Idle;

    PanelDragController *m_drag = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QLabel *m_title = nullptr;
    BoxButton *m_close = nullptr;
    MinutesPill *m_pill = nullptr;
    AfkSlider *m_slider = nullptr;
    AfkTickRow *m_ticks = nullptr;
    QHash<NotificationPreference, SwitchRow *> m_switches;
    SwitchRow *m_hideBehindFullscreen = nullptr;
    SwitchRow *m_startAtLogin = nullptr;
    MonitorPicker *m_monitor = nullptr;
    BoxButton *m_more = nullptr;
    QWidget *m_moreRows = nullptr;
    SwitchRow *m_shortcut = nullptr;
    BoxButton *m_record = nullptr;
    SwitchRow *m_appearOffline = nullptr;
    SwitchRow *m_reducedMotion = nullptr;
    SwitchRow *m_rememberPlace = nullptr;
    QWidget *m_accountBlock = nullptr;
    BoxButton *m_delete = nullptr;
    QWidget *m_confirmGroup = nullptr;
    QLabel *m_question = nullptr;
    BoxButton *m_cancel = nullptr;
    BoxButton *m_confirm = nullptr;
    QLabel *m_deleting = nullptr;
    BoxButton *m_signOut = nullptr;
    BoxButton *m_save = nullptr;
};

} // namespace nookling::ui::panels
