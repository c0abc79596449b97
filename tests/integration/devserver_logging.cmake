# The development server's log lines as the process prints them, with areas
# silenced through QT_LOGGING_RULES.
nookling_test(NAME tst_devserver_logging LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_logging.cpp
            ${CMAKE_CURRENT_LIST_DIR}/devserverharness.h
    LIBS nookling_net Qt6::Network Qt6::WebSockets Qt6::Sql
    ENV "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>"
    TIMEOUT 60)
add_dependencies(tst_devserver_logging nookling-server)
