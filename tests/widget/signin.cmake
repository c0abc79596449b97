# Sign-in, the page's tree and the status/avatar sync.
foreach(_t signin_auth signin_loginscreen signin_session signin_sync signin_panels)
    nookling_test(NAME tst_${_t} LABEL widget
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_${_t}.cpp ${CMAKE_CURRENT_LIST_DIR}/signinfakes.h
        LIBS nookling_ui)
endforeach()
# The socket test opens real (never answered) presence connections.
target_link_libraries(tst_signin_panels PRIVATE nookling_services)
