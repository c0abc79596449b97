#include "ui/page/signedoutview.h"

#include "ui/hostbridge/clickthroughcontroller.h"

namespace nookling::ui {

SignedOutView::SignedOutView(HostBridge &host, QWidget *root, LoginScreen::SignIn signIn,
                             std::unique_ptr<PollScheduler> scheduler, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("signed-out-view"));
    m_login = new LoginScreen(std::move(signIn), this);
    connect(m_login, &LoginScreen::rectChanged, this,
            [this] { emit drawnRegionChanged(drawnRegion()); });
    m_clickThrough = std::make_unique<ClickThroughController>(
        host, root, [] { return false; },
        scheduler ? std::move(scheduler) : makeTimerPollScheduler());
    m_clickThrough->start();
}

SignedOutView::~SignedOutView() {
    m_clickThrough->stop();
}

QRegion SignedOutView::drawnRegion() const {
    return QRegion(m_login->geometry().translated(pos()));
}

} // namespace nookling::ui
