nookling_test(NAME tst_socketio_codec LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_socketio_codec.cpp LIBS nookling_net)
nookling_test(NAME tst_socketio_backoff LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_socketio_backoff.cpp LIBS nookling_net)
nookling_test(NAME tst_socketio_client LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_socketio_client.cpp
    LIBS nookling_net Qt6::WebSockets TIMEOUT 60)
