# nookling-server as a service: its settings check, secret files and a start
# on a full disk (a small tmpfs in the test's own mount namespace, as root).
nookling_test(NAME tst_devserver_service LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_service.cpp
            ${CMAKE_CURRENT_LIST_DIR}/devserverharness.h
    LIBS Qt6::Network Qt6::WebSockets Qt6::Sql
    ENV "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>"
    TIMEOUT 90)
add_dependencies(tst_devserver_service nookling-server)
target_compile_definitions(tst_devserver_service PRIVATE
    NOOKLING_SERVER_CONF_EXAMPLE="${PROJECT_SOURCE_DIR}/devserver/dist/server.conf.example")
set_property(TEST tst_devserver_service APPEND PROPERTY LABELS service)

# The systemd unit as systemd sees it (ExecStart at the built binary in a
# copy where the installed one is missing).
find_program(NOOKLING_SYSTEMD_ANALYZE systemd-analyze)
if(NOOKLING_SYSTEMD_ANALYZE)
    set(_unit ${PROJECT_SOURCE_DIR}/devserver/dist/nookling-server.service)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_unit})
    file(READ ${_unit} _unit_text)
    string(REPLACE "/usr/bin/nookling-server" "$<TARGET_FILE:nookling-server>" _unit_text
                   "${_unit_text}")
    set(_unit_copy ${CMAKE_CURRENT_BINARY_DIR}/unit-check/nookling-server.service)
    file(GENERATE OUTPUT ${_unit_copy} CONTENT "${_unit_text}")
    add_test(NAME nookling_server_unit
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/verify_unit.sh ${_unit} ${_unit_copy})
    set_tests_properties(nookling_server_unit PROPERTIES LABELS "integration;service" TIMEOUT 30)
endif()
