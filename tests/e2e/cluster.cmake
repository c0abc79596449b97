# The real program through HAProxy in front of two nodes sharing a Redis: it
# is online to a mate asking the other node, and after its node is killed it
# comes back through the balancer on the other one.
add_test(NAME e2e_cluster_haproxy COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cluster_haproxy.sh)
set_tests_properties(e2e_cluster_haproxy PROPERTIES LABELS "e2e;cluster" TIMEOUT 120
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")
