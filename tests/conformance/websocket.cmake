# Our WebSocket client against the `ws` package's server from npm and a
# scripted server of bad frames (tests/conformance/websocket, installed by
# scripts/npm-setup.sh).
nookling_test(NAME tst_websocket_conformance LABEL conformance
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/websocket/tst_websocket_conformance.cpp
    LIBS nookling_net
    ENV "NOOKLING_WEBSOCKET_PEER_DIR=${CMAKE_CURRENT_LIST_DIR}/websocket"
    TIMEOUT 180)
