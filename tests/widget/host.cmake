nookling_test(NAME tst_desktophost LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_desktophost.cpp LIBS nookling_host)
