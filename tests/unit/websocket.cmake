# The WebSocket frame codec and handshake rules (QtCore only, no sockets).
nookling_test(NAME tst_websocketframes LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_websocketframes.cpp LIBS nookling_core)
