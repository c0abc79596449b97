/*
 * Builds the widgets around the user's cat and keeps them in step with the avatar store, the drag
 * controller and the host's tray events. State flows from the store into the canvas, the bubble
 * and the editor, while the bubble and editor send actions back through dispatch. Widgets register
 * through addLayer(), whose list drives both the stacking order and the union of painted regions.
 * The open and on-top flags live here, and their change signals update an open editor. The
 * click-through controller starts last in the constructor and goes first in the destructor.
 */
#include "ui/scene/overlayscene.h"

#include "core/avatar/avatarstore.h"
#include "core/hostbridge.h"
#include "ui/hostbridge/clickthroughcontroller.h"
#include "ui/scene/avatardragcontroller.h"
#include "ui/scene/scenegeometry.h"
#include "ui/sprites/avatarbox.h"
#include "ui/sprites/avatarcanvas.h"

#include <QBitmap>
#include <QEvent>
#include <QImage>
#include <QScreen>

#include <algorithm>
#include <memory>

namespace nookling::ui {

// What a panel draws: the pixels its own painting covers (rounded corners and
// the bubble's tail leave gaps), measured once per size. Drop shadows are left
// out: without a compositor they could only show as black.
std::function<QRegion()> paintedByAlpha(QWidget *w) {
    struct Cache {
        QSize size;
        QRegion local;
    };
    // Shared, because copies of a std::function copy its captures: each copy then uses the same
    // measurement. The default QSize is (-1, -1), which no widget has, so the first call measures.
    auto cache = std::make_shared<Cache>();
    return [w, cache] {
        if (cache->size != w->size()) {
            cache->size = w->size();
            const QImage image = w->grab().toImage();
            cache->local = image.hasAlphaChannel()
                               ? QRegion(QBitmap::fromImage(image.createAlphaMask()))
                               : QRegion(w->rect());
        }
        // The cached region is in the widget's own coordinates, so a move costs just this shift
        // and no new grab.
        return cache->local.translated(w->pos());
    };
}

OverlayScene::OverlayScene(AvatarStore &store, HostBridge &host, LocalStore &localStore,
                           PageEvents &events, AvatarDragController &drag,
                           std::function<void()> onAvatarClick, QWidget *hitTestRoot,
                           QWidget *parent, Options options)
    : QWidget(parent), m_store(store), m_host(host), m_events(events), m_drag(drag),
      m_lists(localStore), m_scheduler(options.scheduler) {
    setObjectName(QStringLiteral("overlay-scene"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    if (parent) {
        setGeometry(parent->rect());
        // The filter lets the scene follow its parent's resizes; see eventFilter().
        parent->installEventFilter(this);
    }

    // Layer 1: the cat. The box over it is its own widget right above it.
    m_canvas = new AvatarCanvas(this, options.sprites, options.scheduler);
    m_canvas->setPosition(m_drag.pos());
    m_canvas->setDragHandlers(m_drag.handlers());
    m_canvas->setOnAvatarClick(std::move(onAvatarClick));
    // Runs before the bubble exists, which is why showDisplayedState() tests m_bubble; the bubble
    // gets its state separately below.
    showDisplayedState(m_store.state());
    // What the cat draws is its opaque pixels, not its box: without a
    // compositor the window's shape follows this region.
    addLayer(m_canvas, std::nullopt, [this] { return m_canvas->companion().opaqueRegion(); });
    // The explicit empty region matters: without it addLayer() would count the box's whole
    // rectangle as painted.
    addLayer(m_canvas->avatarBox(), std::nullopt, [] { return QRegion(); });
    // A new frame can change the opaque pixels without a move or resize, which the event filter
    // would not notice.
    connect(m_canvas, &AvatarCanvas::frameChanged, this, &OverlayScene::refreshPaintedRegion);

    // Layer 2: the status bubble; a press on it drags the cat too.
    m_bubble = new panels::StatusBubble(this);
    m_bubble->setPos(m_drag.pos().toPoint());
    const DragHandlers handlers = m_drag.handlers();
    m_bubble->setDragHandlers(handlers.onPointerDown, handlers.onPointerMove, handlers.onPointerUp);
    m_bubble->setOnOpenEditor([this] { m_store.dispatch(actions::OpenEditor{}); });
    m_bubble->setState(displayedAvatarState(m_store.state()));
    addLayer(m_bubble, stacking::kStatusBubble, paintedByAlpha(m_bubble));

    // One position drives cat, bubble and editor, whichever of them was pressed. The two panels
    // take whole pixels, so their place is rounded.
    connect(&m_drag, &AvatarDragController::posChanged, this, [this](QPointF pos) {
        m_canvas->setPosition(pos);
        m_bubble->setPos(pos.toPoint());
        if (m_editor)
            m_editor->setPos(pos.toPoint());
    });
    connect(&m_store, &AvatarStore::stateChanged, this, [this](const AvatarState &state) {
        showDisplayedState(state);
        syncEditor(state);
    });
    connect(this, &OverlayScene::groupsOpenChanged, this, [this](bool open) {
        if (m_editor)
            m_editor->setGroupsOpen(open);
    });
    connect(this, &OverlayScene::settingsOpenChanged, this, [this](bool open) {
        if (m_editor)
            m_editor->setSettingsOpen(open);
    });
    connect(this, &OverlayScene::alwaysOnTopChanged, this, [this](bool on) {
        if (m_editor)
            m_editor->setAlwaysOnTop(on);
    });
    // The state may already be editing when the scene is built, and stateChanged reports just
    // later changes.
    syncEditor(m_store.state());
    connect(&m_host, &HostBridge::hostEvent, this,
            [this](const QString &name, const QJsonValue &) { onHostEvent(name); });

    // Created after the first layers are in place. The callback reads m_drag through this scene,
    // so the controller must not outlive it.
    m_clickThrough = std::make_unique<ClickThroughController>(
        m_host, hitTestRoot ? hitTestRoot : this, [this] { return m_drag.isDragging(); },
        options.scheduler);
    m_clickThrough->start();
}

// Child widgets are deleted in the QWidget destructor, after this class's members are gone. A
// layer's destroyed signal or a late event would then reach refreshPaintedRegion() with m_layers
// and m_painted already destroyed, so both links are cut here first.
OverlayScene::~OverlayScene() {
    m_clickThrough.reset();
    // The layers outlive this body (QWidget deletes them later): stop hearing from them.
    for (const Layer &layer : std::as_const(m_layers)) {
        if (!layer.widget)
            continue;
        layer.widget->removeEventFilter(this);
        disconnect(layer.widget, nullptr, this, nullptr);
    }
    m_layers.clear();
}

void OverlayScene::showDisplayedState(const AvatarState &state) {
    const AvatarState shown = displayedAvatarState(state);
    m_canvas->setMotionState(shown.motionState);
    m_canvas->setExpression(shown.expression);
    if (m_bubble)
        m_bubble->setState(shown);
}

// Takes the raw state, not the displayed one, and has three outcomes: create the editor when
// editing begins, retire it when editing ends, or pass the new state to the open one. With no
// editor and no editing it does nothing.
void OverlayScene::syncEditor(const AvatarState &state) {
    if (state.isEditing && !m_editor) {
        panels::StatusEditorCallbacks cb;
        cb.dispatch = [this](const AvatarAction &action) { m_store.dispatch(action); };
        cb.onToggleGroups = [this](bool open) { setGroupsOpen(open); };
        cb.onToggleAlwaysOnTop = [this](bool on) { setAlwaysOnTopFlag(on); };
        cb.onToggleSettings = [this](std::optional<QPoint> pos) { toggleSettings(pos); };
        cb.setWindowAlwaysOnTop = [this](bool on) { m_host.setAlwaysOnTop(on); };
        cb.quitApp = [this] { m_host.quitApp(); };
        m_editor = new panels::StatusEditor(state, std::move(cb), this, m_scheduler);
        m_editor->setPos(m_drag.pos().toPoint());
        // The change signals reach only an editor that exists, so a new one must be given the
        // current flags by hand.
        m_editor->setGroupsOpen(m_groupsOpen);
        m_editor->setSettingsOpen(m_settingsOpen);
        m_editor->setAlwaysOnTop(m_alwaysOnTop);
        m_editor->setReducedMotion(m_reducedMotion);
        // The panel comes and goes during the editor's life, so it is registered when announced; a
        // null panel adds nothing.
        connect(m_editor, &panels::StatusEditor::characterPanelChanged, this,
                [this](panels::CharacterPanel *panel) {
                    if (panel)
                        addLayer(panel, stacking::kCharacterPanel, paintedByAlpha(panel));
                });
        // Registered while still hidden, so it adds no region yet; the Show event from the next
        // line passes the event filter and adds it.
        addLayer(m_editor, stacking::kStatusEditor, paintedByAlpha(m_editor));
        m_editor->show();
    } else if (!state.isEditing && m_editor) {
        // Save and Cancel dispatch from inside the editor's own handlers:
        // hide it now, delete it once they have returned.
        panels::StatusEditor *editor = m_editor;
        // Cleared before hiding, so that signals arriving from here on skip the retiring editor
        // and a new edit builds a fresh one.
        m_editor = nullptr;
        if (panels::CharacterPanel *panel = editor->characterPanel())
            panel->hide(); // the editor deletes it with itself
        editor->hide();
        editor->deleteLater();
    } else if (m_editor) {
        m_editor->setState(state);
    }
}

// Tray events change the same flags as the editor does. The toggle must also call the host, since
// setAlwaysOnTopFlag() leaves the window alone.
void OverlayScene::onHostEvent(const QString &name) {
    if (name == hostevents::kTrayToggleVisibility) {
        setAlwaysOnTopFlag(!m_alwaysOnTop);
        m_host.setAlwaysOnTop(m_alwaysOnTop);
    } else if (name == hostevents::kTrayRestoreVisibility) {
        // The host has already brought the window back on top.
        setAlwaysOnTopFlag(true);
    } else if (name == hostevents::kTrayOpenSettings) {
        m_settingsPos.reset(); // the panel's own default place
        if (!m_settingsOpen) {
            m_settingsOpen = true;
            emit settingsOpenChanged(true);
        }
    }
}

void OverlayScene::toggleSettings(std::optional<QPoint> position) {
    if (!position) {
        closeSettings();
        return;
    }
    // Stored before the signal, so a listener that opens the panel can read settingsPosition(). A
    // new position for an open panel emits nothing.
    m_settingsPos = position;
    if (!m_settingsOpen) {
        m_settingsOpen = true;
        emit settingsOpenChanged(true);
    }
}

void OverlayScene::closeSettings() {
    if (!m_settingsOpen)
        return;
    m_settingsOpen = false;
    emit settingsOpenChanged(false);
}

void OverlayScene::setGroupsOpen(bool open) {
    if (open == m_groupsOpen)
        return;
    m_groupsOpen = open;
    emit groupsOpenChanged(open);
}

int OverlayScene::groupsPanelInitialX() const {
    // The ui:: prefix is needed: inside the class the bare name finds this method, not the free
    // function. The cast drops the fraction, so 120.7 becomes 120.
    return int(ui::groupsPanelInitialX(m_drag.pos().x(), width()));
}

void OverlayScene::setReducedMotion(bool on) {
    // Kept as well as passed on, because syncEditor() hands it to editors created later.
    m_reducedMotion = on;
    if (m_canvas)
        m_canvas->setReducedMotion(on);
    if (m_editor)
        m_editor->setReducedMotion(on);
}

void OverlayScene::setAlwaysOnTopFlag(bool on) {
    // Stops a loop too: a listener that answers the signal by setting the same value ends here.
    if (on == m_alwaysOnTop)
        return;
    m_alwaysOnTop = on;
    emit alwaysOnTopChanged(on);
}

void OverlayScene::addLayer(QWidget *layer, std::optional<int> level,
                            std::function<QRegion()> painted) {
    // The default reads the mask at each call, so a changed mask counts at the next refresh. The
    // raw pointer is used only while the layer's QPointer is still set.
    if (!painted)
        painted = [layer] {
            return layer->mask().isEmpty() ? QRegion(layer->geometry())
                                           : layer->mask().translated(layer->pos());
        };
    m_layers.append({layer, level, std::move(painted)});
    layer->installEventFilter(this);
    // Qt clears QPointers before it emits destroyed, so the refresh already skips this layer and
    // its area drops out of the region.
    connect(layer, &QObject::destroyed, this, [this] { refreshPaintedRegion(); });
    restack();
    refreshPaintedRegion();
}

void OverlayScene::restack() {
    // Unlevelled layers first, in order; then by level, later above earlier.
    QList<const Layer *> order;
    for (const Layer &l : m_layers)
        if (l.widget)
            order << &l;
    // raise() puts a widget on top of its siblings, so raising in ascending order leaves the
    // highest level in front. With a bubble at 100 and a later layer at 90, the later one is
    // raised first and ends up below. The stable sort keeps the order of adding for equal levels,
    // such as two panels at 210.
    std::stable_sort(order.begin(), order.end(), [](const Layer *a, const Layer *b) {
        return a->level.value_or(INT_MIN) < b->level.value_or(INT_MIN);
    });
    for (const Layer *l : order)
        l->widget->raise();
}

void OverlayScene::refreshPaintedRegion() {
    QRegion region;
    for (const Layer &l : m_layers)
        if (l.widget && l.widget->isVisibleTo(this))
            region += l.painted();
    if (region == m_painted)
        return;
    m_painted = region;
    emit paintedRegionChanged(region);
}

QRectF OverlayScene::workArea() const {
    const QScreen *shown = screen();
    if (!shown)
        return {};
    const QRect available = shown->availableGeometry();
    // Global to scene coordinates: with the scene at (100, 0) and a work area starting at (0, 40),
    // the result starts at (-100, 40). Without a screen the empty rectangle above equals
    // keepInside()'s default.
    return QRectF(QPointF(mapFromGlobal(available.topLeft())), QSizeF(available.size()));
}

bool OverlayScene::eventFilter(QObject *watched, QEvent *event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            // The cat stays where it is, unless the window shrank past it;
            // then it comes back clear of the taskbar.
            setGeometry(parentWidget()->rect());
            m_drag.keepInside(workArea());
        }
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // These four events are what can alter a layer's share of the region. They are observed
        // and still passed on to the layer.
        if (watched != this)
            refreshPaintedRegion();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace nookling::ui
