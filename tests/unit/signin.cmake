nookling_test(NAME tst_signin_rules LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_signin_rules.cpp LIBS nookling_rules)
