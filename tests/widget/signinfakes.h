/*
 * Records each request together with its callback, so a test can inspect what was asked and reply
 * at a moment of its choosing. The auth fake keeps plain lists of callbacks, which the test calls
 * directly. The sync fake keeps shared records, on which cancelling or unsubscribing merely sets a
 * flag, and answer() replies to open reads by table name. The groups client at the end drops its
 * callbacks instead.
 */
#pragma once

// Stand-ins for the auth service and the sync services, shared by
// the sign-in and sync tests.

#include "support/fakehostbridge.h"
#include "ui/account/authbackend.h"
#include "ui/groups/avatarsyncclient.h"
#include "ui/groups/groupsclient.h"

#include <QJsonArray>
#include <QList>

#include <memory>

namespace nookling::testing {

inline Session makeSession(const QString &userId, const QString &token) {
    Session s;
    s.accessToken = token;
    s.refreshToken = QStringLiteral("refresh-") + token;
    s.user = QJsonObject{{QStringLiteral("id"), userId},
                         {QStringLiteral("email"), userId + QStringLiteral("@example.com")}};
    return s;
}

// Answers are handed back by the test when it chooses to.
class FakeAuthBackend : public ui::AuthBackend {
public:
    // Entries stay in the list after the test has called them, so an index counts requests from
    // the start, not open ones.
    QList<SessionDone> getSessionCalls;
    struct Otp {
        QString email;
        QString redirectTo;
        Done done;
    };
    QList<Otp> otpCalls;
    struct Exchange {
        QString code;
        SessionDone done;
    };
    QList<Exchange> exchanges;
    QList<Done> signOutCalls;
    // Set by the test. Nothing in this class changes it, so exchangeCode() leaves it as it was.
    bool pending = false;

    void getSession(SessionDone done) override { getSessionCalls << done; }
    void signInWithOtp(const QString &email, const QString &redirectTo, Done done) override {
        otpCalls << Otp{email, redirectTo, done};
    }
    bool hasPendingSignIn() const override { return pending; }
    void exchangeCode(const QString &code, SessionDone done) override {
        exchanges << Exchange{code, done};
    }
    void signOut(Done done) override { signOutCalls << done; }

    // Sends a session change that no request asked for; an empty optional announces that there is
    // no session. The recorded callbacks are not touched.
    void announce(const std::optional<Session> &session) { emit sessionChanged(session); }
};

class FakeSyncClient : public ui::AvatarSyncClient {
public:
    struct Read {
        QString table;
        QString select;
        EqFilters eq;
        RowDone done;
        bool cancelled = false;
    };
    struct Feed {
        QString name;
        QList<PostgresBinding> bindings;
        ChangeHandler onChange;
        StatusHandler onStatus;
        bool removed = false;
    };
    struct Push {
        QString kind; // "status" or "avatar"
        QJsonObject body;
        Done done;
        bool cancelled = false;
    };
    // These lists own the records, and cancelled or removed ones stay in them. The cancel
    // functions hold weak pointers, so calling one after its record is gone does nothing.
    QList<std::shared_ptr<Read>> reads;
    QList<std::shared_ptr<Feed>> feeds;
    QList<std::shared_ptr<Push>> pushes;

    ui::CancelCall readRow(const QString &table, const QString &select, const EqFilters &eq,
                           RowDone done) override {
        auto r = std::make_shared<Read>(Read{table, select, eq, std::move(done)});
        reads << r;
        // Weak, as the real calls' handles are: a callback that holds its own
        // cancel function makes no cycle.
        return [w = std::weak_ptr<Read>(r)] {
            if (auto read = w.lock())
                read->cancelled = true;
        };
    }
    std::unique_ptr<ui::FeedSubscription> subscribe(const QString &name,
                                                    const QList<PostgresBinding> &bindings,
                                                    ChangeHandler onChange,
                                                    StatusHandler onStatus) override {
        auto f = std::make_shared<Feed>(Feed{name, bindings, onChange, onStatus});
        feeds << f;
        // The subscription's lifetime is the unsubscribe signal: destroying it marks the feed as
        // removed. It shares ownership of the record, so the flag can still be written if the
        // subscription outlives this client. The destructor uses feed unchecked, hence the
        // assignment right after creation.
        struct Sub : ui::FeedSubscription {
            std::shared_ptr<Feed> feed;
            ~Sub() override { feed->removed = true; }
        };
        auto sub = std::make_unique<Sub>();
        sub->feed = f;
        return sub;
    }
    ui::CancelCall postStatus(const QString &message, const QString &mood, Done done) override {
        return push(QStringLiteral("status"),
                    {{QStringLiteral("message"), message}, {QStringLiteral("mood"), mood}},
                    std::move(done));
    }
    ui::CancelCall putAvatar(const QString &hairId, const QString &weaponId,
                             const QJsonObject &layers, Done done) override {
        return push(QStringLiteral("avatar"),
                    {{QStringLiteral("hairId"), hairId},
                     {QStringLiteral("weaponId"), weaponId},
                     {QStringLiteral("layerVisibility"), layers}},
                    std::move(done));
    }

    // Lists pushes in the order they were made, cancelled ones included; a test that cares must
    // look at the flag.
    QList<std::shared_ptr<Push>> pushesOf(const QString &kind) const {
        QList<std::shared_ptr<Push>> out;
        for (const auto &p : pushes)
            if (p->kind == kind)
                out << p;
        return out;
    }
    // Returns the earliest feed whose subscription still exists, or null if there is none.
    std::shared_ptr<Feed> liveFeed() const {
        for (const auto &f : feeds)
            if (!f->removed)
                return f;
        return nullptr;
    }

    // Answers every read still open for `table` with `row` (or no row).
    void answer(const QString &table, const std::optional<QJsonObject> &row,
                std::optional<ServiceError> error = std::nullopt) {
        for (const auto &r : reads)
            if (r->table == table && !r->cancelled && r->done) {
                // The callback is taken out before it runs, so each read is answered at most once.
                // The explicit null is needed because a moved-from std::function need not be
                // empty.
                auto done = std::move(r->done);
                r->done = nullptr;
                done(RowResult{row, error});
            }
    }

private:
    // Shared by both write calls. No reply is sent from here: the test calls done on the record
    // itself, and cancelling does not clear that callback.
    ui::CancelCall push(const QString &kind, const QJsonObject &body, Done done) {
        auto p = std::make_shared<Push>(Push{kind, body, std::move(done)});
        pushes << p;
        return [w = std::weak_ptr<Push>(p)] {
            if (auto pushed = w.lock())
                pushed->cancelled = true;
        };
    }
};

// A groups client that never answers; fakes override what their test needs.
struct SilentGroupsClient : ui::groups::GroupsClient {
    // Reports a session, so a caller that checks for one first still goes on to make its request.
    bool hasSession() const override { return true; }
    void listGroups(Done) override {}
    void groupDetail(const QString &, Done) override {}
    void createGroup(const QString &, const QString &, Done) override {}
    void renameGroup(const QString &, const QString &, Done) override {}
    void createInvite(const QString &, Done) override {}
    void joinGroup(const QString &, const QString &, Done) override {}
    void setNickname(const QString &, const QString &, Done) override {}
    void leaveGroup(const QString &, bool, Done) override {}
};

} // namespace nookling::testing
