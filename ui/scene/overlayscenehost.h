#pragma once

#include "core/scheduler.h"

#include <QRegion>
#include <QWidget>

#include <memory>

namespace nookling {
class AvatarStore;
class HostBridge;
class LocalStore;
class PageEvents;
} // namespace nookling

namespace nookling::ui {

class AvatarDragController;
class IdleDetector;
class OverlayScene;
class SpriteLibrary;

// The signed-in overlay: a widget filling `parent` (the overlay's root
// widget) that owns the cat's drag, the "tray-open-editor" listener and the
// idle detection wired to the avatar store, and shows the OverlayScene with
// every layer.
class OverlaySceneHost : public QWidget {
    Q_OBJECT
public:
    struct Options {
        Scheduler *scheduler = nullptr;         // null: real timers
        const SpriteLibrary *sprites = nullptr; // null: the built-in sheets
    };

    OverlaySceneHost(AvatarStore &store, HostBridge &host, LocalStore &localStore,
                     PageEvents &events, QWidget *parent);
    OverlaySceneHost(AvatarStore &store, HostBridge &host, LocalStore &localStore,
                     PageEvents &events, QWidget *parent, Options options);
    ~OverlaySceneHost() override;

    OverlayScene *scene() const { return m_scene; }
    AvatarDragController &drag() const { return *m_drag; }

    // What the scene draws, in `parent` coordinates; see OverlayScene.
    QRegion paintedRegion() const;

signals:
    void paintedRegionChanged(const QRegion &region);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AvatarStore &m_store;
    AvatarDragController *m_drag = nullptr;
    std::unique_ptr<IdleDetector> m_idle;
    OverlayScene *m_scene = nullptr;
};

} // namespace nookling::ui
