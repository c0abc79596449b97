/*
 * Builds the login card and moves it between an entry form, a sending state and a note that the
 * link was sent. m_request holds that state: submit(), the answer to it and the retry button
 * change it, and render() then derives visibility, texts and enabled states from it and refits the
 * height. The request itself is made by the callback given to the constructor, and changes of size
 * or position are announced through rectChanged().
 */
#include "ui/account/loginscreen.h"

#include "ui/account/authrouting.h"
#include "ui/panels/palette.h"
#include "ui/sprites/softshadow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace nookling::ui {

namespace {
// The selectors match object names set in the constructor, so renaming one there drops its style.
// Both %1 markers take the same colour, filled in by a single arg() call.
const char *kCardStyle = R"(
#loginCard { background: white; border-radius: 12px; }
#loginCard QLabel#title { font-size: 18px; font-weight: bold; color: black; }
#loginCard QLabel#lead { font-size: 12px; color: #666; }
#loginCard QLineEdit { padding: 6px 10px; font-size: 13px; border: 1px solid #ccc;
                       border-radius: 6px; background: white; color: black; }
#loginCard QLabel#hint { font-size: 11px; color: #d00; }
#loginCard QPushButton#submit { padding: 8px; font-size: 13px; color: white; border: none;
                                border-radius: 6px; background: %1; }
#loginCard QPushButton#submit[sending="true"] { background: #999; }
#loginCard QLabel#error { font-size: 11px; color: #d00; }
#loginCard QLabel#sent { font-size: 12px; color: black; }
#loginCard QPushButton#retry { background: transparent; border: none; color: %1;
                               font-size: 11px; padding: 0; text-align: left; }
)";
} // namespace

QString loginErrorMessage(const std::optional<ServiceError> &error) {
    // A missing error and one with an empty message give the same text; the error's code is not
    // shown.
    if (!error || error->message.isEmpty())
        return QStringLiteral("Unknown error");
    return error->message;
}

LoginScreen::LoginScreen(SignIn signIn, QWidget *parent)
    : QWidget(parent), m_signIn(std::move(signIn)) {
    setObjectName(QStringLiteral("loginCard"));
    setProperty("nooklingRegion", QStringLiteral("login-screen"));
    // A QWidget subclass does not paint its style sheet background by itself; without this
    // attribute the white card would be missing.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromLatin1(kCardStyle).arg(palette::kLoginBlue.name()));
    QFont f = font();
    f.setFamilies({QStringLiteral("system-ui"), QStringLiteral("sans-serif")});
    setFont(f);
    setGraphicsEffect(new SoftShadowEffect(32, QPointF(0, 8), palette::kLoginCardShadow, this));
    setFixedWidth(300);
    move(40, 40);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);
    auto *title = new QLabel(QStringLiteral("Nookling"), this);
    title->setObjectName(QStringLiteral("title"));
    layout->addWidget(title);
    layout->addSpacing(8);
    auto *lead = new QLabel(QStringLiteral("이메일로 로그인 링크를 받으세요."), this);
    lead->setObjectName(QStringLiteral("lead"));
    layout->addWidget(lead);
    layout->addSpacing(16);

    m_form = new QWidget(this);
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    m_email = new QLineEdit(m_form);
    m_email->setPlaceholderText(QStringLiteral("you@example.com"));
    form->addWidget(m_email);
    // The field's own validation message, next to the field (nothing is sent).
    m_hint = new QLabel(QStringLiteral("올바른 이메일 주소를 입력하세요."), m_form);
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->hide();
    form->addWidget(m_hint);
    form->addSpacing(10);
    m_submit = new QPushButton(m_form);
    m_submit->setObjectName(QStringLiteral("submit"));
    form->addWidget(m_submit);
    m_error = new QLabel(m_form);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    m_error->setContentsMargins(0, 10, 0, 0);
    form->addWidget(m_error);
    layout->addWidget(m_form);

    m_sentBlock = new QWidget(this);
    auto *sent = new QVBoxLayout(m_sentBlock);
    sent->setContentsMargins(0, 0, 0, 0);
    sent->setSpacing(0);
    m_sent = new QLabel(m_sentBlock);
    m_sent->setObjectName(QStringLiteral("sent"));
    m_sent->setTextFormat(Qt::RichText);
    m_sent->setWordWrap(true);
    sent->addWidget(m_sent);
    sent->addSpacing(10);
    m_retry = new QPushButton(QStringLiteral("다른 이메일로 시도"), m_sentBlock);
    m_retry->setObjectName(QStringLiteral("retry"));
    m_retry->setCursor(Qt::PointingHandCursor);
    sent->addWidget(m_retry, 0, Qt::AlignLeft);
    layout->addWidget(m_sentBlock);

    // Editing the address takes back the hint and re-evaluates whether the button is enabled.
    // m_request stays as it is, so an error message remains until the next accepted submit.
    connect(m_email, &QLineEdit::textChanged, this, [this] {
        m_hint->hide();
        render();
    });
    connect(m_email, &QLineEdit::returnPressed, this, &LoginScreen::submit);
    connect(m_submit, &QPushButton::clicked, this, &LoginScreen::submit);
    // Only the request is reset. The field keeps its text, so the earlier address can be corrected
    // instead of typed again.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        m_request = {};
        render();
    });
    render();
}

void LoginScreen::submit() {
    // Enter in the field comes here without passing the button, so the button's enabled state is
    // no guard and the state and the empty text are checked again.
    if (m_request.kind == LoginRequest::Kind::Sending || m_request.kind == LoginRequest::Kind::Sent)
        return;
    const QString email = trimmedEmail(m_email->text());
    if (email.isEmpty())
        return;
    if (!isPlausibleEmail(email)) {
        m_hint->show();
        // Showing the hint adds a row to the form, and render(), which would refit the height, is
        // not called on this path.
        fitHeight();
        return;
    }
    m_hint->hide();
    // The state changes before m_signIn runs: were the answer to come during that call, setting
    // Sending afterwards would overwrite it and leave the form locked.
    m_request = {LoginRequest::Kind::Sending, {}, {}};
    render();
    // Each request takes the next number, and its answer counts only while that number is the
    // latest: if request 1 answered after request 2 began, 2 != 1 and the answer would be dropped.
    // The weak pointer expires with the widget, so a late answer does not touch a deleted one.
    const int generation = ++*m_generation;
    std::weak_ptr<int> current = m_generation;
    m_signIn(email, [this, current, generation, email](const std::optional<ServiceError> &error) {
        const auto gen = current.lock();
        if (!gen || *gen != generation)
            return;
        if (error)
            m_request = {LoginRequest::Kind::Error, {}, loginErrorMessage(error)};
        else
            m_request = {LoginRequest::Kind::Sent, email, {}};
        render();
    });
}

void LoginScreen::render() {
    const bool sending = m_request.kind == LoginRequest::Kind::Sending;
    const bool sent = m_request.kind == LoginRequest::Kind::Sent;
    m_form->setVisible(!sent);
    m_sentBlock->setVisible(sent);
    m_email->setEnabled(!sending);
    m_submit->setText(sending ? QStringLiteral("전송 중...") : QStringLiteral("로그인 링크 받기"));
    // Only blank text disables the button here; the form of the address is checked in submit(), so
    // "abc" can be clicked and brings up the hint.
    m_submit->setEnabled(!sending && !trimmedEmail(m_email->text()).isEmpty());
    // Grey only while sending; an empty field disables the button but keeps it blue.
    if (m_submit->property("sending").toBool() != sending) {
        // Qt does not re-evaluate style sheet rules when a dynamic property changes, so the button
        // is unpolished and polished to pick up the sending rule. The comparison above spares
        // ordinary keystrokes that work.
        m_submit->setProperty("sending", sending);
        m_submit->style()->unpolish(m_submit);
        m_submit->style()->polish(m_submit);
    }
    m_submit->setCursor(sending ? Qt::ArrowCursor : Qt::PointingHandCursor);
    m_error->setVisible(m_request.kind == LoginRequest::Kind::Error);
    m_error->setText(m_request.message);
    // The note is rich text and isPlausibleEmail() admits characters such as "&", so the address
    // is escaped to appear as typed.
    if (sent)
        m_sent->setText(QStringLiteral("<div style=\"line-height:150%\"><b>%1</b>"
                                       "로 로그인 링크를 보냈습니다.<br>"
                                       "이메일을 확인하고 링크를 클릭하세요.</div>")
                            .arg(m_request.sentTo.toHtmlEscaped()));
    fitHeight();
}

void LoginScreen::fitHeight() {
    // The width is fixed and the sent note wraps: the height must come from
    // the layout's height for that width (adjustSize() would take the
    // unwrapped size hint and cut the note after its first line).
    QLayout *l = layout();
    // Showing or hiding children leaves the layout to be redone later; this forces it now, so that
    // the height below counts the rows wanted at this moment.
    l->invalidate();
    l->activate();
    const int h =
        l->hasHeightForWidth() ? l->totalHeightForWidth(width()) : l->totalSizeHint().height();
    // For a visible card a changed height leads to resizeEvent() and so to rectChanged(); an
    // unchanged one sends nothing.
    resize(width(), h);
}

void LoginScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // geometry() is in the parent's coordinates and already holds the new size here.
    emit rectChanged(geometry());
}

void LoginScreen::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    emit rectChanged(geometry());
}

} // namespace nookling::ui
