# The presence socket layer: its pure rules, and the layer against a scripted
# in-process Socket.IO server.
nookling_test(NAME tst_presencerules LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_presencerules.cpp LIBS nookling_rules)
nookling_test(NAME tst_presencesocketlayer LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_presencesocketlayer.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/fakesocketioserver.h
    # The scripted server is a QWebSocketServer: Qt WebSockets is a test tool only.
    LIBS nookling_services Qt6::WebSockets TIMEOUT 60)
