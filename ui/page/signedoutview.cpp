/*
 * Shows the login card, reports its outline as the drawn region and keeps a click-through
 * controller running as long as the view lives.
 */
#include "ui/page/signedoutview.h"

#include "ui/hostbridge/clickthroughcontroller.h"

#include <QPainterPath>
#include <QPolygon>

#include <QPainterPath>
#include <QPolygon>

namespace nookling::ui {

SignedOutView::SignedOutView(HostBridge &host, QWidget *root, LoginScreen::SignIn signIn,
                             Scheduler *scheduler, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("signed-out-view"));
    m_login = new LoginScreen(std::move(signIn), this);
    connect(m_login, &LoginScreen::rectChanged, this,
            [this] { emit drawnRegionChanged(drawnRegion()); });
    m_clickThrough = std::make_unique<ClickThroughController>(
        host, root, [] { return false; }, scheduler);
    m_clickThrough->start();
}

SignedOutView::~SignedOutView() {
    m_clickThrough->stop();
}

QRegion SignedOutView::drawnRegion() const {
    // The card's rounded outline, so a window shaped to it shows no corners.
    QPainterPath outline;
    // The card's geometry is relative to this view, so pos() is added for the parent's
    // coordinates: a card at (40, 30) in a view at (10, 0) lands at (50, 30).
    outline.addRoundedRect(QRectF(m_login->geometry().translated(pos())), 12, 12);
    return QRegion(outline.toFillPolygon().toPolygon());
}

} // namespace nookling::ui
