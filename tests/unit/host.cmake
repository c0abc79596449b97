nookling_test(NAME tst_hostmath LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hostmath.cpp LIBS nookling_host)
nookling_test(NAME tst_deeplink LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_deeplink.cpp LIBS nookling_host)
if(TARGET nookling_xdg)
    nookling_test(NAME tst_xdgscheme LABEL unit
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_xdgscheme.cpp LIBS nookling_xdg Qt6::Core)
endif()
nookling_test(NAME tst_singleinstance LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_singleinstance.cpp LIBS nookling_host)
