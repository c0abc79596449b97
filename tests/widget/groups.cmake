# The groups panel with real input, against an in-memory stand-in for the server.
nookling_test(NAME tst_groupspanel LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_groupspanel.cpp LIBS nookling_ui)
