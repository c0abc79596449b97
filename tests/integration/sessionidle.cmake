# The session's idle services on a private session bus.
if(TARGET nookling_sessionidle)
    nookling_test(NAME tst_sessionidle_dbus LABEL integration
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sessionidle_dbus.cpp
        LIBS nookling_sessionidle Qt6::DBus)
endif()
