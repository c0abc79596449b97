# The devserver's Socket.IO endpoint against the real server process, with
# our own Socket.IO client and raw WebSockets.
nookling_test(NAME tst_devserver_socketio LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_socketio.cpp
            ${CMAKE_CURRENT_LIST_DIR}/devserverharness.h
    LIBS nookling_net Qt6::Network Qt6::WebSockets Qt6::Sql
    ENV "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>"
    TIMEOUT 90)
add_dependencies(tst_devserver_socketio nookling-server)
