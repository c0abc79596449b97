# The switches pet users ask for, with real input: the hide/show shortcut,
# reduced motion and the remembered place in one run and a restart; appear
# offline between two programs on two displays.
foreach(_script switches_desktop switches_offline)
    add_test(NAME e2e_${_script} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/${_script}.sh)
    set_tests_properties(e2e_${_script} PROPERTIES LABELS "e2e;switches" TIMEOUT 180
        ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")
endforeach()
