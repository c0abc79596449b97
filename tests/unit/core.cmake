nookling_test(NAME tst_localstore LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_localstore.cpp LIBS nookling_core)
nookling_test(NAME tst_pageevents LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pageevents.cpp LIBS nookling_core)
nookling_test(NAME tst_utf16 LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_utf16.cpp LIBS nookling_core)
nookling_test(NAME tst_logging LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_logging.cpp LIBS nookling_core)
