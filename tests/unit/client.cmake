foreach(_t rules storage presence rest auth)
    nookling_test(NAME tst_client_${_t} LABEL unit
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_client_${_t}.cpp LIBS nookling_net)
endforeach()
# Its fake server is a QWebSocketServer: Qt WebSockets is a test tool only.
nookling_test(NAME tst_client_realtime LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_client_realtime.cpp LIBS nookling_net Qt6::WebSockets)
