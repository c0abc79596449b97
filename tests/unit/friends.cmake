# The friend rows' pure rules and the nudge tone, without a display.
nookling_test(NAME tst_friendrules LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_friendrules.cpp LIBS nookling_rules)
nookling_test(NAME tst_nudgetone LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_nudgetone.cpp LIBS nookling_rules)
