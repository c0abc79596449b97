# The auth/database client and the presence server client against a real
# nookling-server process.
nookling_test(NAME tst_client_devserver LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_client_devserver.cpp
            ${CMAKE_CURRENT_LIST_DIR}/clientdevserver.h
    LIBS nookling_net Qt6::Sql
    ENV "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>"
    TIMEOUT 120)
add_dependencies(tst_client_devserver nookling-server)
