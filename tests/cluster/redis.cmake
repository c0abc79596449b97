# (After postgres.cmake, alphabetically: it uses NOOKLING_POSTGRES_SH.)
# Three server nodes sharing live state through a real redis-server and their
# durable state through a private PostgreSQL (postgres.sh), behind a real
# HAProxy; the test starts redis-server and HAProxy itself on loopback ports
# it picks and stops every process by PID.
nookling_test(NAME tst_cluster_nodes LABEL cluster
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cluster_nodes.cpp
            ${CMAKE_CURRENT_LIST_DIR}/engines.h
    LIBS nookling_net Qt6::Network Qt6::WebSockets Qt6::Sql
    ENV "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>"
    LAUNCHER bash ${NOOKLING_POSTGRES_SH} run
    TIMEOUT 120)
add_dependencies(tst_cluster_nodes nookling-server)
