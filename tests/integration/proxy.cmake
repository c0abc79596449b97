# nookling-server behind a reverse proxy: the X-Forwarded-For rule (pure),
# then the real process judging forwarded clients (limits, /dev/*, links).
nookling_test(NAME tst_devserver_forwarded LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_forwarded.cpp
    LIBS nookling_devserver_lib)
