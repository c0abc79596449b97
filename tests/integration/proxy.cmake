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

# The documented Caddyfile parses as Caddy reads it (the nginx site file runs
# for real in tests/e2e/proxy_tls.sh).
find_program(NOOKLING_CADDY caddy)
if(NOOKLING_CADDY)
    add_test(NAME devserver_caddyfile
        COMMAND ${NOOKLING_CADDY} validate --adapter caddyfile
                --config ${CMAKE_SOURCE_DIR}/devserver/dist/Caddyfile)
    set_tests_properties(devserver_caddyfile PROPERTIES LABELS "unit;tls" TIMEOUT 30
        ENVIRONMENT "HOME=${CMAKE_CURRENT_BINARY_DIR}/caddy-home;XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/caddy-home;XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/caddy-home")
else()
    set_property(GLOBAL APPEND PROPERTY NOOKLING_LEFT_OUT_TESTS
        "devserver_caddyfile: caddy is not installed")
endif()
