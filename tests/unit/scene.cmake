nookling_test(NAME tst_scenerules LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_scenerules.cpp LIBS nookling_rules)
