# The cat on a real X server: drawing, click-through, dragging, idle sleep.
foreach(_script cat_overlay cat_idle host_reshow host_monitor cat_clickreach)
    add_test(NAME e2e_${_script} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/${_script}.sh)
    set_tests_properties(e2e_${_script} PROPERTIES LABELS e2e TIMEOUT 180
        ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")
endforeach()
