# A server certificate the system does not trust: calls fail and the log says why.
nookling_test(NAME tst_certificaterefused LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_certificaterefused.cpp LIBS nookling_net)
set_property(TEST tst_certificaterefused APPEND PROPERTY LABELS tls)
