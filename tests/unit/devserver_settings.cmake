# The server's settings from a file, the environment and the command line,
# and its secret files, tested without starting it.
nookling_test(NAME tst_devserver_settings LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_settings.cpp
    LIBS nookling_devserver_lib)
# (no server in a Windows build, so no test either)
if(TARGET tst_devserver_settings)
    target_compile_definitions(tst_devserver_settings PRIVATE
        NOOKLING_SERVER_CONF_EXAMPLE="${PROJECT_SOURCE_DIR}/devserver/dist/server.conf.example")
endif()
