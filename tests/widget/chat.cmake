# The chat layer with its toasts, notices and windows, with real input.
nookling_test(NAME tst_chatlayer LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_chatlayer.cpp LIBS nookling_ui)
