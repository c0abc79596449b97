#pragma once

#include "core/scheduler.h"
#include "ui/panels/characterpanel.h"
#include "ui/panels/statusbubble.h"
#include "ui/panels/statuseditor.h"
#include "ui/scene/friendlists.h"

#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace nookling {
class AvatarStore;
class HostBridge;
class LocalStore;
class PageEvents;
struct AvatarState;
} // namespace nookling

namespace nookling::ui {

class AvatarCanvas;
class AvatarDragController;
class ClickThroughController;
class SpriteLibrary;

// Stacking levels of the scene's layers (local to the scene, as children of
// one widget). Layers without a level sit below all of them, in order.
namespace stacking {
constexpr int kFriendAvatarsLayer = 90;
constexpr int kStatusBubble = 100;
constexpr int kGroupsPanel = 180;
constexpr int kStatusEditor = 200;
constexpr int kSettingsPanel = 210;
constexpr int kCharacterPanel = 210;
constexpr int kChatLayer = 220;
} // namespace stacking

// What a panel draws, for addLayer(): the pixels its own painting covers
// (rounded corners leave gaps), measured once per size; drop shadows are left
// out, since without a compositor they could only show as black.
std::function<QRegion()> paintedByAlpha(QWidget *w);

// The signed-in scene's layers, stacked in a fixed order, filling the
// parent. Owns the panel flags, the always-on-top mirror, the three stored
// friend lists, the tray listeners other than "tray-open-editor" and the
// click-through controller. Layers that do not exist yet plug in through
// addLayer():
//   1 AvatarCanvas (no level)     2 StatusBubble (100)       3 FriendAvatarsLayer (90)
//   4 ChatLayer (220)             5 StatusEditor (200, while the state's isEditing)
//   6 settings panel (210, while isSettingsOpen)  7 GroupsPanel (180, while isGroupsOpen)
class OverlayScene : public QWidget {
    Q_OBJECT
public:
    struct Options {
        Scheduler *scheduler = nullptr;         // null: real timers
        const SpriteLibrary *sprites = nullptr; // null: the built-in sheets
    };

    // `hitTestRoot` is the widget filling the window that the click-through
    // controller hit-tests against (the overlay's root widget).
    OverlayScene(AvatarStore &store, HostBridge &host, LocalStore &localStore, PageEvents &events,
                 AvatarDragController &drag, std::function<void()> onAvatarClick,
                 QWidget *hitTestRoot, QWidget *parent, Options options);
    ~OverlayScene() override;

    // --- for the layers ---
    AvatarStore &store() const { return m_store; }
    PageEvents &pageEvents() const { return m_events; }
    AvatarDragController &drag() const { return m_drag; }
    AvatarCanvas *avatarCanvas() const { return m_canvas; }
    panels::StatusBubble *statusBubble() const { return m_bubble; }
    FriendLists &friendLists() { return m_lists; }

    bool isSettingsOpen() const { return m_settingsOpen; }
    std::optional<QPoint> settingsPosition() const { return m_settingsPos; }
    // The editor's settings toggle: no position closes the panel; a position
    // stores it and opens the panel there.
    void toggleSettings(std::optional<QPoint> position);
    void closeSettings();

    bool isGroupsOpen() const { return m_groupsOpen; }
    void setGroupsOpen(bool open);
    // Where the groups panel opens, from the cat's position and the width.
    int groupsPanelInitialX() const;

    bool isAlwaysOnTop() const { return m_alwaysOnTop; }
    // The flag only; the caller decides whether the window is called.
    void setAlwaysOnTopFlag(bool on);
    // Cats hold still: the user's own and those of the editor's panels.
    void setReducedMotion(bool on);

    // Adds a layer (a child of this scene) at a stacking level (none: below
    // every level, in the order added). `painted` gives what the layer draws
    // in scene coordinates; by default its mask (when set) or its geometry
    // while it is visible.
    void addLayer(QWidget *layer, std::optional<int> level, std::function<QRegion()> painted = {});

    // Union of what the visible layers draw, in this widget's coordinates
    // (the same as the window's: the scene fills it). The host clips the
    // window's shape to it when no compositor runs.
    QRegion paintedRegion() const { return m_painted; }
    // For layers whose drawing changes without a move, resize, show or hide
    // (a container's new mask).
    void refreshPaintedRegion();

signals:
    void paintedRegionChanged(const QRegion &region);
    void settingsOpenChanged(bool open);
    void groupsOpenChanged(bool open);
    void alwaysOnTopChanged(bool on);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The screen's part clear of panels and tray, in this widget's coordinates.
    QRectF workArea() const;
    void onHostEvent(const QString &name);
    void showDisplayedState(const AvatarState &state);
    void syncEditor(const AvatarState &state);
    void restack();

    struct Layer {
        QPointer<QWidget> widget;
        std::optional<int> level;
        std::function<QRegion()> painted;
    };

    AvatarStore &m_store;
    HostBridge &m_host;
    PageEvents &m_events;
    AvatarDragController &m_drag;
    FriendLists m_lists;
    AvatarCanvas *m_canvas = nullptr;
    panels::StatusBubble *m_bubble = nullptr;
    QPointer<panels::StatusEditor> m_editor;
    std::unique_ptr<ClickThroughController> m_clickThrough;
    Scheduler *m_scheduler = nullptr; // null: each timer user has a real one
    QList<Layer> m_layers;
    QRegion m_painted;
    bool m_settingsOpen = false;
    std::optional<QPoint> m_settingsPos;
    bool m_groupsOpen = false;
    bool m_alwaysOnTop = true; // the window starts always on top
    bool m_reducedMotion = false;
};

} // namespace nookling::ui
