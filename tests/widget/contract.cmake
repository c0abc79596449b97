# The event contract on the client: every server event and every page event
# has a listener once the signed-in page is mounted.
nookling_test(NAME tst_eventcontract LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_eventcontract.cpp ${CMAKE_CURRENT_LIST_DIR}/signedinpage.h
            ${CMAKE_CURRENT_LIST_DIR}/signinfakes.h
    LIBS nookling_services)
# Each area of the signed-in page can be silenced on its own.
nookling_test(NAME tst_logareas LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_logareas.cpp ${CMAKE_CURRENT_LIST_DIR}/signedinpage.h
            ${CMAKE_CURRENT_LIST_DIR}/signinfakes.h
    LIBS nookling_services)
