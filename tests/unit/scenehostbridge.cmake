nookling_test(NAME tst_idledetector LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_idledetector.cpp LIBS nookling_ui)
