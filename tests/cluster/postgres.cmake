# The server's tests once more with its durable state in PostgreSQL: each
# test gets a private postgres (tests/cluster/postgres.sh: initdb into a
# temporary folder, a loopback port of its own, stopped by PID at the end),
# so the entries run side by side and leave nothing behind. Label `postgres`.
set(NOOKLING_POSTGRES_SH ${CMAKE_CURRENT_LIST_DIR}/postgres.sh)

# Registers NAME_postgres: the executable of the existing test NAME, run
# under a private postgres with the test's own environment.
function(nookling_postgres_variant name)
    get_test_property(${name} ENVIRONMENT _env)
    get_test_property(${name} TIMEOUT _timeout)
    add_test(NAME ${name}_postgres
             COMMAND bash ${NOOKLING_POSTGRES_SH} run $<TARGET_FILE:${name}>)
    set_tests_properties(${name}_postgres PROPERTIES LABELS "postgres" TIMEOUT ${_timeout}
                                                     ENVIRONMENT "${_env}")
endfunction()

foreach(_name tst_devserver_auth tst_devserver_presence tst_devserver_rest
              tst_devserver_realtime tst_devserver_restart tst_devserver_limits
              tst_devserver_socketio tst_devserver_cli tst_supabase_conformance
              tst_socketio_client_conformance)
    nookling_postgres_variant(${_name})
endforeach()

# Migrations when nodes start at once, races between two nodes, and losing
# the database under a running server.
nookling_test(NAME tst_devserver_postgres LABEL postgres
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_postgres.cpp
            ${CMAKE_CURRENT_LIST_DIR}/postgres.h
            ${CMAKE_SOURCE_DIR}/tests/integration/devserverharness.h
    LIBS Qt6::Network Qt6::WebSockets Qt6::Sql
    ENV "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>"
    LAUNCHER bash ${NOOKLING_POSTGRES_SH} run
    TIMEOUT 120)
add_dependencies(tst_devserver_postgres nookling-server)
