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
# Wayland sessions: X11 or Xwayland, decided before Qt starts.
nookling_test(NAME tst_displayplatform LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_displayplatform.cpp LIBS nookling_host)
# The idle time on Wayland sessions: which source is asked, and the
# compositor's idle notices as a duration.
if(TARGET nookling_sessionidle)
    nookling_test(NAME tst_idlechoice LABEL unit
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_idlechoice.cpp LIBS nookling_sessionidle Qt6::Core)
endif()
