# Integration tests of nookling-devserver: each runs the real server process
# on a loopback port it picks.
set(_devserver_env "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-devserver>")
foreach(_name cli auth presence rest realtime restart limits)
    nookling_test(NAME tst_devserver_${_name} LABEL integration
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_${_name}.cpp
                ${CMAKE_CURRENT_LIST_DIR}/devserverharness.h
        LIBS Qt6::Network Qt6::WebSockets Qt6::Sql
        ENV ${_devserver_env}
        TIMEOUT 60)
    add_dependencies(tst_devserver_${_name} nookling-devserver)
endforeach()

# The server's pure rules, tested without starting it.
nookling_test(NAME tst_devserver_rules LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_rules.cpp
    LIBS nookling_devserver_lib)
# The HTTP reader's limits, in process.
nookling_test(NAME tst_devserver_http LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_http.cpp
    LIBS nookling_devserver_lib)

# Attacks on the server while a well-behaved client measures its answers.
nookling_test(NAME tst_devserver_attacks LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_attacks.cpp
            ${CMAKE_CURRENT_LIST_DIR}/devserverharness.h
    LIBS Qt6::Network Qt6::WebSockets Qt6::Sql
    ENV ${_devserver_env}
    TIMEOUT 120)
target_compile_definitions(tst_devserver_attacks PRIVATE
    NOOKLING_ATTACKER="${CMAKE_CURRENT_LIST_DIR}/attacker.py")
add_dependencies(tst_devserver_attacks nookling-devserver)
set_property(TEST tst_devserver_attacks APPEND PROPERTY LABELS attack)
