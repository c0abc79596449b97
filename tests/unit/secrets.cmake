# The secret store over the system's credential store (the Windows Credential
# Manager's adapter), with an in-memory credential store.
nookling_test(NAME tst_credentialsecretstore LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_credentialsecretstore.cpp LIBS nookling_net)
