# Faults around the program: the development server killed and restarted in
# the middle of a chat, and under two programs that must see each other as
# they are afterwards; the server silent for a minute, a damaged store file.
add_test(NAME e2e_fault_server_restart COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/fault_server_restart.sh)
set_tests_properties(e2e_fault_server_restart PROPERTIES LABELS e2e TIMEOUT 180
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")

add_test(NAME e2e_fault_restart_presence COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/fault_restart_presence.sh)
set_tests_properties(e2e_fault_restart_presence PROPERTIES LABELS e2e TIMEOUT 240
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")

add_test(NAME e2e_fault_server_stall COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/fault_server_stall.sh)
set_tests_properties(e2e_fault_server_stall PROPERTIES LABELS e2e TIMEOUT 180
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")

add_test(NAME e2e_fault_store_truncated COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/fault_store_truncated.sh)
set_tests_properties(e2e_fault_store_truncated PROPERTIES LABELS e2e TIMEOUT 180
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")
