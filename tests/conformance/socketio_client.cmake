# The official socket.io-client against nookling-server
# (tests/conformance/socketio-client, installed by scripts/npm-setup.sh).
nookling_test(NAME tst_socketio_client_conformance LABEL conformance
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/socketio-client/tst_socketio_client_conformance.cpp
    LIBS Qt6::Network Qt6::Sql
    ENV "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>"
        "NOOKLING_SOCKETIO_CLIENT_PEER_DIR=${CMAKE_CURRENT_LIST_DIR}/socketio-client"
    TIMEOUT 120)
add_dependencies(tst_socketio_client_conformance nookling-server)
