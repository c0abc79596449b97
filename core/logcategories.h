#pragma once

#include <QLoggingCategory>

// The logging categories, one per area. Lines keep their "[Tag] text" form;
// the category only decides whether they are printed, so an area can be
// silenced without touching the code, e.g.
//   QT_LOGGING_RULES="nookling.socketio=false;nookling.host.info=false"
namespace nookling::log {

// nookling.host: [host], [single-instance], [tray] and the start-up failures.
Q_DECLARE_LOGGING_CATEGORY(lcHost)
// nookling.startup: [startup]
Q_DECLARE_LOGGING_CATEGORY(lcStartup)
// nookling.clickthrough: [click-through]
Q_DECLARE_LOGGING_CATEGORY(lcClickThrough)
// nookling.idle: [AFK]
Q_DECLARE_LOGGING_CATEGORY(lcIdle)
// nookling.auth: [SupabaseAuth], [AuthContext], [AuthGate], [SessionStorage]
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
// nookling.realtime: [Realtime]
Q_DECLARE_LOGGING_CATEGORY(lcRealtime)
// nookling.socketio: [SocketIoClient] in the app, [socket.io] in the server
Q_DECLARE_LOGGING_CATEGORY(lcSocketIo)
// nookling.avatar: [AvatarSyncLayer], [AvatarSession], [AvatarCanvas]
Q_DECLARE_LOGGING_CATEGORY(lcAvatar)
// nookling.presence: [PresenceSocketLayer]
Q_DECLARE_LOGGING_CATEGORY(lcPresence)
// nookling.friends: [FriendAvatarsLayer]
Q_DECLARE_LOGGING_CATEGORY(lcFriends)
// nookling.chat: [ChatLayer]
Q_DECLARE_LOGGING_CATEGORY(lcChat)
// nookling.groups: [GroupsPanel]
Q_DECLARE_LOGGING_CATEGORY(lcGroups)
// nookling.devserver: [devserver] (requests, refusals) and its event loop
Q_DECLARE_LOGGING_CATEGORY(lcDevserver)
// nookling.database: [Database]
Q_DECLARE_LOGGING_CATEGORY(lcDatabase)
// nookling.network: [http], [WebSocket] (what the transport itself refuses)
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)

} // namespace nookling::log
