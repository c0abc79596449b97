# Several server nodes sharing live state through a real redis-server, behind
# a real HAProxy; the test starts both engines on loopback ports it picks.
nookling_test(NAME tst_cluster_nodes LABEL cluster
    SOURCES ${PROJECT_SOURCE_DIR}/tests/cluster/tst_cluster_nodes.cpp
            ${PROJECT_SOURCE_DIR}/tests/cluster/engines.h
    LIBS nookling_net Qt6::Network Qt6::WebSockets Qt6::Sql
    ENV "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>"
    TIMEOUT 120)
add_dependencies(tst_cluster_nodes nookling-server)
