# The notification preferences and the settings panel's pure rules.
nookling_test(NAME tst_notificationpreferences LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_notificationpreferences.cpp LIBS nookling_core)
nookling_test(NAME tst_settingsrules LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_settingsrules.cpp LIBS nookling_rules)
nookling_test(NAME tst_switchpreferences LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_switchpreferences.cpp LIBS nookling_core)
set_property(TEST tst_switchpreferences APPEND PROPERTY LABELS switches)
