nookling_test(NAME tst_clickthrough LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_clickthrough.cpp LIBS nookling_ui)
