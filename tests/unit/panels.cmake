# Pure rules of the status bubble, the status editor and the floating panels.
nookling_test(NAME tst_panels_rules LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_panelrules.cpp LIBS nookling_rules)
