/*
 * Defines the category objects that the header declares, each under the dotted name that filter
 * rules match. No minimum level is passed, so messages of every type are enabled until a rule or
 * filter turns them off.
 */
#include "core/logcategories.h"

namespace nookling::log {

Q_LOGGING_CATEGORY(lcHost, "nookling.host")
Q_LOGGING_CATEGORY(lcStartup, "nookling.startup")
Q_LOGGING_CATEGORY(lcClickThrough, "nookling.clickthrough")
Q_LOGGING_CATEGORY(lcIdle, "nookling.idle")
Q_LOGGING_CATEGORY(lcAuth, "nookling.auth")
Q_LOGGING_CATEGORY(lcRealtime, "nookling.realtime")
Q_LOGGING_CATEGORY(lcSocketIo, "nookling.socketio")
Q_LOGGING_CATEGORY(lcAvatar, "nookling.avatar")
Q_LOGGING_CATEGORY(lcPresence, "nookling.presence")
Q_LOGGING_CATEGORY(lcFriends, "nookling.friends")
Q_LOGGING_CATEGORY(lcChat, "nookling.chat")
Q_LOGGING_CATEGORY(lcGroups, "nookling.groups")
Q_LOGGING_CATEGORY(lcDevserver, "nookling.devserver")
Q_LOGGING_CATEGORY(lcDatabase, "nookling.database")
Q_LOGGING_CATEGORY(lcNetwork, "nookling.network")

} // namespace nookling::log
