/*
 * Forwards member requests to the presence API and wraps the returned handle as a cancel call.
 */
#include "ui/friends/friendmemberssource.h"

namespace nookling::ui::friends {

CancelCall PresenceMembersSource::visibleMembers(const QStringList &groupIds, Done done) {
    net::CallHandle call = m_api.visibleMembers(groupIds, std::move(done));
    return [call]() mutable { call.cancel(); };
}

} // namespace nookling::ui::friends
