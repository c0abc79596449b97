# The settings panel, with real input.
nookling_test(NAME tst_settingspanel LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settingspanel.cpp LIBS nookling_ui)
