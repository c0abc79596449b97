# Our Socket.IO client against the reference server from npm
# (tests/conformance/socketio, installed by scripts/npm-setup.sh).
nookling_test(NAME tst_socketio_conformance LABEL conformance
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/socketio/tst_socketio_conformance.cpp
    LIBS nookling_net
    ENV "NOOKLING_SOCKETIO_PEER_DIR=${CMAKE_CURRENT_LIST_DIR}/socketio"
    # Each case starts Node; on a loaded machine that alone takes seconds.
    TIMEOUT 600)
