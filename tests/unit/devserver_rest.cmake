# The devserver's REST query parsing and projection, tested without a server.
nookling_test(NAME tst_devserver_rest_query LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devserver_rest_query.cpp
    LIBS nookling_devserver_lib)
