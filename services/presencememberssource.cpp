/*
 * Passes the member query to the presence API and wraps its call handle in a cancelling function.
 */
#include "services/presencememberssource.h"

namespace nookling::services {

ui::CancelCall PresenceMembersSource::visibleMembers(const QStringList &groupIds, Done done) {
    net::CallHandle call = m_api.visibleMembers(groupIds, std::move(done));
    return [call]() mutable { call.cancel(); };
}

} // namespace nookling::services
