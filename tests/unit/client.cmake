foreach(_t rules storage presence rest auth realtime)
    nookling_test(NAME tst_client_${_t} LABEL unit
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_client_${_t}.cpp LIBS nookling_net)
endforeach()
