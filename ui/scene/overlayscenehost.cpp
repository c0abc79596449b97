/*
 * Sets up the scene with the things it depends on: the drag controller, idle detection and the
 * tray action that opens the editor. The host fills its parent and the scene fills the host, so a
 * window resize passes down through two event filters. Store changes feed the idle threshold,
 * while the idle callbacks dispatch back into the store. The scene's painted region is passed on
 * in the parent's coordinates.
 */
#include "ui/scene/overlayscenehost.h"

#include "core/avatar/avatarstore.h"
#include "core/hostbridge.h"
#include "ui/hostbridge/idledetector.h"
#include "ui/scene/avatardragcontroller.h"
#include "ui/scene/overlayscene.h"

#include <QEvent>

namespace nookling::ui {

OverlaySceneHost::OverlaySceneHost(AvatarStore &store, HostBridge &host, LocalStore &localStore,
                                   PageEvents &events, QWidget *parent)
    : OverlaySceneHost(store, host, localStore, events, parent, Options{}) {}

OverlaySceneHost::OverlaySceneHost(AvatarStore &store, HostBridge &host, LocalStore &localStore,
                                   PageEvents &events, QWidget *parent, Options options)
    : QWidget(parent), m_store(store) {
    setObjectName(QStringLiteral("overlay-scene-host"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }

    // Must exist before the scene, which takes it by reference. The size is read at each call, so
    // moves are bounded by the host's current size.
    m_drag = new AvatarDragController([this] { return QSizeF(size()); }, QSizeF(96, 96), this);

    connect(&host, &HostBridge::hostEvent, this, [this](const QString &name, const QJsonValue &) {
        if (name == hostevents::kTrayOpenEditor)
            m_store.dispatch(actions::OpenEditor{});
    });

    // Idle detection: asleep while away, back to the latest working choice.
    m_idle = std::make_unique<IdleDetector>(host, options.scheduler);
    m_idle->setCallbacks(
        [this] {
            m_store.dispatch(actions::SetAfk{true});
            m_store.dispatch(actions::SetMotion{motion::kSleep});
        },
        [this] {
            m_store.dispatch(actions::SetAfk{false});
            // The state is read on return, not when the user went away, so a change of isWorking
            // in between is respected.
            m_store.dispatch(
                actions::SetMotion{m_store.state().isWorking ? motion::kWorking : motion::kIdle});
        });
    // Set once by hand, since the connection below covers later changes only.
    m_idle->setThreshold(m_store.state().afkThresholdMs);
    connect(&m_store, &AvatarStore::stateChanged, this,
            [this](const AvatarState &state) { m_idle->setThreshold(state.afkThresholdMs); });

    // A click on the cat does nothing: the editor opens from the bubble or the tray.
    OverlayScene::Options sceneOptions;
    sceneOptions.scheduler = options.scheduler;
    sceneOptions.sprites = options.sprites;
    // The host's parent is the hit-test root and the host is the scene's parent. With a null
    // parent the scene uses itself as root.
    m_scene = new OverlayScene(
        store, host, localStore, events, *m_drag, [] {}, parent, this, std::move(sceneOptions));
    connect(m_scene, &OverlayScene::paintedRegionChanged, this,
            [this](const QRegion &) { emit paintedRegionChanged(paintedRegion()); });
}

OverlaySceneHost::~OverlaySceneHost() {
    // Goes first so that its callbacks can't dispatch during the teardown. The scene needs an
    // explicit delete because Qt deletes children in the order they were added, and the drag
    // controller was added before it.
    m_idle.reset();
    delete m_scene; // before the drag controller it refers to
    m_scene = nullptr;
}

QRegion OverlaySceneHost::paintedRegion() const {
    // Two shifts, scene to host and host to parent: with the host at (10, 0) and the scene at (0,
    // 0), a region at (100, 100) is reported at (110, 100).
    return m_scene ? m_scene->paintedRegion().translated(pos() + m_scene->pos()) : QRegion();
}

bool OverlaySceneHost::eventFilter(QObject *watched, QEvent *event) {
    // Resizing the host here sends it its own Resize event, which the scene's filter then picks
    // up.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace nookling::ui
