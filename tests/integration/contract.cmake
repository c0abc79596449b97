# The Socket.IO contract against the real server process: every client event
# has a handler there.
nookling_test(NAME tst_socket_contract LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_socket_contract.cpp
            ${CMAKE_CURRENT_LIST_DIR}/devserverharness.h
    LIBS nookling_net Qt6::Network Qt6::WebSockets Qt6::Sql
    ENV "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>"
    TIMEOUT 60)
add_dependencies(tst_socket_contract nookling-server)
