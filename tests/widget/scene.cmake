nookling_test(NAME tst_overlayscene LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_overlayscene.cpp LIBS nookling_ui)
