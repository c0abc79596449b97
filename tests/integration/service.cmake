# nookling-server as a service: its settings check, secret files and a start
# on a full disk (a small tmpfs in the test's own mount namespace, as root).
nookling_test(NAME tst_devserver_service LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_service.cpp
            ${CMAKE_CURRENT_LIST_DIR}/devserverharness.h
    LIBS Qt6::Network Qt6::WebSockets Qt6::Sql
    ENV "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>"
    TIMEOUT 90)
add_dependencies(tst_devserver_service nookling-server)
set_property(TEST tst_devserver_service APPEND PROPERTY LABELS service)
