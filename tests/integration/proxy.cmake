# nookling-server behind a reverse proxy: the X-Forwarded-For rule (pure),
# then the real process judging forwarded clients (limits, /dev/*, links).
nookling_test(NAME tst_devserver_forwarded LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_forwarded.cpp
    LIBS nookling_devserver_lib)
nookling_test(NAME tst_devserver_proxy LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_proxy.cpp
            ${CMAKE_CURRENT_LIST_DIR}/devserverharness.h
    LIBS Qt6::Network Qt6::WebSockets Qt6::Sql
    ENV "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>"
    TIMEOUT 60)
add_dependencies(tst_devserver_proxy nookling-server)
