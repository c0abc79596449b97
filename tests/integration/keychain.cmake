# The session storage against a real Secret Service: the wrapper runs the test
# binary inside a private D-Bus session with an unlocked gnome-keyring, then
# once more without a session bus (the owner-only file fallback).
# QtKeychain builds only (the Windows Credential Manager is tested under Wine).
if(NOOKLING_SECRET_STORE STREQUAL "keychain")
    add_executable(tst_client_keychain ${CMAKE_CURRENT_LIST_DIR}/tst_client_keychain.cpp)
    target_link_libraries(tst_client_keychain PRIVATE Qt6::Test nookling_net)
    target_include_directories(tst_client_keychain PRIVATE ${PROJECT_SOURCE_DIR}
                                                           ${PROJECT_SOURCE_DIR}/tests)
    nookling_warnings(tst_client_keychain)
    add_test(NAME tst_client_keychain
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/keychain_session.sh
                $<TARGET_FILE:tst_client_keychain>)
    set_tests_properties(tst_client_keychain PROPERTIES LABELS integration TIMEOUT 120
        ENVIRONMENT "QT_LOGGING_RULES=qt.qpa.*=false")
endif()
