# Desktop end-to-end tests of the host: real X server (Xvfb), window manager,
# tray host and input. Each script starts and cleans up its own processes.
foreach(_script host_geometry host_launch host_tray host_fullscreen)
    add_test(NAME e2e_${_script} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/${_script}.sh)
    set_tests_properties(e2e_${_script} PROPERTIES LABELS e2e TIMEOUT 120
        ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>")
endforeach()

# Several monitors (RandR 1.5 monitors under Xvfb): the one picked in the
# settings panel is covered, left for the primary while it is gone, and
# remembered.
add_test(NAME e2e_host_monitors COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/host_monitors.sh)
set_tests_properties(e2e_host_monitors PROPERTIES LABELS "e2e;monitors" TIMEOUT 120
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")
