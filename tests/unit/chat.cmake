# The chat layer's state: every transition, its notices and its emits.
nookling_test(NAME tst_chatstate LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_chatstate.cpp LIBS nookling_rules)
