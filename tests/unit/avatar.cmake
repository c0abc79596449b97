nookling_test(NAME tst_avatarreducer LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_avatarreducer.cpp LIBS nookling_core)
nookling_test(NAME tst_avatarstore LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_avatarstore.cpp LIBS nookling_core)
