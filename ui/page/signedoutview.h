#pragma once

#include "core/scheduler.h"
#include "ui/account/loginscreen.h"

#include <QRegion>
#include <QWidget>

#include <memory>

namespace nookling {
class HostBridge;
}

namespace nookling::ui {

class ClickThroughController;

// The signed-out page: the login card, with the click-through controller
// (never dragging) so the card takes clicks and the rest lets them through.
// `root` is the window-filling widget the controller hit-tests.
class SignedOutView : public QWidget {
    Q_OBJECT
public:
    SignedOutView(HostBridge &host, QWidget *root, LoginScreen::SignIn signIn, Scheduler *scheduler,
                  QWidget *parent);
    ~SignedOutView() override;

    LoginScreen *loginScreen() const { return m_login; }
    QRegion drawnRegion() const;

signals:
    void drawnRegionChanged(const QRegion &region);

private:
    LoginScreen *m_login = nullptr;
    std::unique_ptr<ClickThroughController> m_clickThrough;
};

} // namespace nookling::ui
