# Wayland sessions: the program under Debian's sway (headless, with
# Xwayland), and its refusal where no X server can be had.
foreach(_script wayland_sway wayland_nox)
    add_test(NAME e2e_${_script} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/${_script}.sh)
    set_tests_properties(e2e_${_script} PROPERTIES LABELS "e2e;wayland" TIMEOUT 180
        ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")
endforeach()
