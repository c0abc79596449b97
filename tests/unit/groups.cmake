# Pure rules of the groups panel.
nookling_test(NAME tst_groups_rules LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_groups_rules.cpp LIBS nookling_rules)

# The groups panel's state and the function that changes it.
nookling_test(NAME tst_groups_state LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_groups_state.cpp LIBS nookling_rules)
