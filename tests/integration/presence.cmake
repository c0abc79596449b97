# The presence socket layer against a real nookling-server process, with a
# plain Socket.IO client as the friend.
nookling_test(NAME tst_presence_socket LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_presence_socket.cpp
            ${CMAKE_CURRENT_LIST_DIR}/devserverharness.h
    LIBS nookling_services Qt6::Network Qt6::WebSockets Qt6::Sql
    ENV "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>"
    TIMEOUT 120)
add_dependencies(tst_presence_socket nookling-server)
# The friend rows of real clients against a real nookling-server process:
# mates who leave, delete the account or sign out, and a server restart.
nookling_test(NAME tst_friends_presence LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_friends_presence.cpp
            ${CMAKE_CURRENT_LIST_DIR}/devserverharness.h
    LIBS nookling_ui nookling_services Qt6::Network Qt6::WebSockets Qt6::Sql
    ENV "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>" "QT_QPA_PLATFORM=offscreen"
    TIMEOUT 120)
add_dependencies(tst_friends_presence nookling-server)
