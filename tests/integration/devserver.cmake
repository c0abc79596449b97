# Integration tests of nookling-server: each runs the real server process
# on a loopback port it picks.
set(_devserver_env "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")
foreach(_name cli auth presence rest realtime restart limits)
    nookling_test(NAME tst_devserver_${_name} LABEL integration
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_${_name}.cpp
                ${CMAKE_CURRENT_LIST_DIR}/devserverharness.h
        LIBS Qt6::Network Qt6::WebSockets Qt6::Sql
        ENV ${_devserver_env}
        TIMEOUT 60)
    add_dependencies(tst_devserver_${_name} nookling-server)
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
add_dependencies(tst_devserver_attacks nookling-server)
set_property(TEST tst_devserver_attacks APPEND PROPERTY LABELS attack)

# Sign-in links by real mail, through an aiosmtpd process the test starts
# (Debian's, so Debian's Python runs it).
find_program(NOOKLING_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
nookling_test(NAME tst_devserver_mail LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_mail.cpp
            ${CMAKE_CURRENT_LIST_DIR}/devserverharness.h
    LIBS Qt6::Network Qt6::WebSockets Qt6::Sql
    ENV ${_devserver_env}
    TIMEOUT 120)
target_compile_definitions(tst_devserver_mail PRIVATE
    NOOKLING_SYSTEM_PYTHON="${NOOKLING_SYSTEM_PYTHON}"
    NOOKLING_SMTP_SERVER="${CMAKE_CURRENT_LIST_DIR}/smtpserver.py")
add_dependencies(tst_devserver_mail nookling-server)
