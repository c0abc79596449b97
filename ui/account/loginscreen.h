#pragma once

#include "core/records/serviceresults.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace nookling::ui {

// The login form's request: idle, sending, sent (to `sentTo`) or error.
struct LoginRequest {
    enum class Kind { Idle, Sending, Sent, Error };
    Kind kind = Kind::Idle;
    QString sentTo;  // Sent: the trimmed address
    QString message; // Error: what the service said
};

// The message shown for a failed request.
QString loginErrorMessage(const std::optional<ServiceError> &error);

// The card shown while signed out, at (40, 40) of its parent, 300 px wide: a
// form that asks for a sign-in link, then the "sent" note. `signIn` sends the
// trimmed address and calls back with the service's error, if any.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    using SignIn = std::function<void(const QString &email,
                                      std::function<void(const std::optional<ServiceError> &)>)>;

    LoginScreen(SignIn signIn, QWidget *parent = nullptr);

    const LoginRequest &request() const { return m_request; }
    QLineEdit *emailField() const { return m_email; }
    QPushButton *submitButton() const { return m_submit; }
    QPushButton *retryButton() const { return m_retry; }
    QLabel *errorLabel() const { return m_error; }
    QLabel *hintLabel() const { return m_hint; }
    QLabel *sentLabel() const { return m_sent; }

    // The form's submission (button or Enter in the field).
    void submit();

signals:
    void rectChanged(const QRect &rect);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void render();
    void fitHeight();

    SignIn m_signIn;
    LoginRequest m_request;
    std::shared_ptr<int> m_generation = std::make_shared<int>(0);
    QWidget *m_form = nullptr;
    QWidget *m_sentBlock = nullptr;
    QLineEdit *m_email = nullptr;
    QLabel *m_hint = nullptr;
    QPushButton *m_submit = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_sent = nullptr;
    QPushButton *m_retry = nullptr;
};

} // namespace nookling::ui
