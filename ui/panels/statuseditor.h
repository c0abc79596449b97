#pragma once

#include "core/avatar/avatarstate.h"
#include "core/scheduler.h"
#include "ui/panels/statusrules.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;

namespace nookling::ui::panels {

class ActionButton;
class CharacterPanel;
class ExpressionButton;
class RowButton;
class SwitchRow;
class SquareButton;
class Utf16LimitValidator;

// What the editor asks of the scene, the store and the host.
struct StatusEditorCallbacks {
    std::function<void(const AvatarAction &)> dispatch;
    std::function<void(bool open)> onToggleGroups;
    std::function<void(bool onTop)> onToggleAlwaysOnTop;
    // With a position: open the settings panel there; without: close it.
    std::function<void(std::optional<QPoint> position)> onToggleSettings;
    // The window's set-always-on-top operation.
    std::function<void(bool onTop)> setWindowAlwaysOnTop;
    // The quit_app host command.
    std::function<void()> quitApp;
};

// The floating status editor beside the user's cat. Its choices start from
// the stored record at construction and live until it is destroyed; while it
// exists, Escape (cancel) and Ctrl/Meta+Enter (save) work anywhere in its
// window. It opens the character panel as a sibling widget (same parent).
class StatusEditor : public QWidget {
    Q_OBJECT
public:
    // `scheduler` runs the character panel's animation (null: a real one).
    StatusEditor(const AvatarState &stored, StatusEditorCallbacks callbacks,
                 QWidget *parent = nullptr, Scheduler *scheduler = nullptr);
    ~StatusEditor() override;

    // Top-left of the cat's box. A new x places the editor afresh.
    void setPos(QPoint catPos);
    // The stored record; a change of hair, weapon or layers re-sends the preview.
    void setState(const AvatarState &stored);
    void setGroupsOpen(bool open);
    void setAlwaysOnTop(bool onTop);
    // The character panel's previews hold still while this is on.
    void setReducedMotion(bool on);
    void setSettingsOpen(bool open);

    const EditorChoices &choices() const { return m_choices; }
    // Left edge of the side panels (character, settings) for the current placement.
    int sidePanelX() const;
    CharacterPanel *characterPanel() const { return m_characterPanel; }

    // The parts, for tests and for the scene's stacking.
    QLineEdit *textField() const { return m_text; }
    QList<ExpressionButton *> expressionButtons() const { return m_expressions; }
    SwitchRow *workingSwitch() const { return m_working; }
    SwitchRow *sleepSwitch() const { return m_sleep; }
    RowButton *characterRow() const { return m_characterRow; }
    RowButton *groupsRow() const { return m_groupsRow; }
    SquareButton *quitButton() const { return m_quit; }
    SquareButton *alwaysOnTopButton() const { return m_onTop; }
    SquareButton *settingsButton() const { return m_settings; }
    ActionButton *cancelButton() const { return m_cancel; }
    ActionButton *saveButton() const { return m_save; }

    void save();
    void cancel();

signals:
    void characterPanelChanged(CharacterPanel *panel);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildTop();
    void buildRows();
    void buildBottom();
    void place();
    void sendPreview();
    void chooseExpression(const QString &expression);
    void syncSwitches();
    void setCharacterOpen(bool open);
    void toggleCharacter();
    void toggleGroups();
    void toggleSettings();
    void toggleAlwaysOnTop();
    void closeOtherPanels();

    AvatarState m_stored;
    StatusEditorCallbacks m_cb;
    EditorChoices m_choices;
    QPoint m_catPos;
    std::optional<int> m_placedForX;
    int m_left = 0;
    bool m_groupsOpen = false;
    bool m_alwaysOnTop = true;
    bool m_reducedMotion = false;
    bool m_settingsOpen = false;
    bool m_finished = false;

    QLineEdit *m_text = nullptr;
    Utf16LimitValidator *m_limit = nullptr;
    QList<ExpressionButton *> m_expressions;
    SwitchRow *m_working = nullptr;
    SwitchRow *m_sleep = nullptr;
    RowButton *m_characterRow = nullptr;
    RowButton *m_groupsRow = nullptr;
    SquareButton *m_quit = nullptr;
    SquareButton *m_onTop = nullptr;
    SquareButton *m_settings = nullptr;
    ActionButton *m_cancel = nullptr;
    ActionButton *m_save = nullptr;
    QPointer<CharacterPanel> m_characterPanel;
    Scheduler *m_scheduler = nullptr;
};

} // namespace nookling::ui::panels
