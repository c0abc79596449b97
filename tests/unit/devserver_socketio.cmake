# Pure rules of the devserver's Socket.IO endpoint, tested without a server.
nookling_test(NAME tst_devserver_socketio_rules LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_socketio_rules.cpp
    LIBS nookling_devserver_lib)

# The devserver's epoll event loop under Qt's timers, sockets and posts.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    nookling_test(NAME tst_epolleventdispatcher LABEL unit
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_epolleventdispatcher.cpp
        LIBS nookling_devserver_lib)
endif()

# The devserver's WebSocket framing over a loopback connection.
nookling_test(NAME tst_websocketconnection LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_websocketconnection.cpp
    LIBS nookling_devserver_lib)

# Keyed token buckets behind the devserver's per-user and per-address limits.
nookling_test(NAME tst_ratelimit LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ratelimit.cpp
    LIBS nookling_devserver_lib)

# The cluster's options: the Redis URL, node ids, what needs a Redis.
nookling_test(NAME tst_cluster_options LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cluster_options.cpp
    LIBS nookling_devserver_lib)
