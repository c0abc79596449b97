# Sign-in end to end with the development server.
add_test(NAME e2e_signin_flow COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/signin_flow.sh)
set_tests_properties(e2e_signin_flow PROPERTIES LABELS e2e TIMEOUT 240
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")

# The settings panel from the tray, and sign-out seen by a friend on the
# presence socket (a Node peer from the conformance modules).
add_test(NAME e2e_settings_signout COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/settings_signout.sh)
set_tests_properties(e2e_settings_signout PROPERTIES LABELS e2e TIMEOUT 180
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")

# A friend's cat beside mine: presence changes and hiding, with a Node peer.
add_test(NAME e2e_friends_rows COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/friends_rows.sh)
set_tests_properties(e2e_friends_rows PROPERTIES LABELS e2e TIMEOUT 180
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")

# Friends who leave the group, delete the account or sign out leave my row.
add_test(NAME e2e_friends_gone COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/friends_gone.sh)
set_tests_properties(e2e_friends_gone PROPERTIES LABELS e2e TIMEOUT 180
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")
# A group renamed by its owner and joined by a third user: the row's label
# and the groups panel's member count follow, with a Node peer.
add_test(NAME e2e_group_rename COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/group_rename.sh)
set_tests_properties(e2e_group_rename PROPERTIES LABELS e2e TIMEOUT 180
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")
# Two shown groups: two rows one above the other, also with the cat at the bottom.
add_test(NAME e2e_friends_two_rows COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/friends_two_rows.sh)
set_tests_properties(e2e_friends_two_rows PROPERTIES LABELS e2e TIMEOUT 180
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")

# Two programs chatting with real input: direct and group chats, a nudge.
add_test(NAME e2e_chat_two_users COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/chat_two_users.sh)
set_tests_properties(e2e_chat_two_users PROPERTIES LABELS e2e TIMEOUT 300
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")

# The whole program as two people meet it: two programs, a window manager, a
# compositor and a tray, from signing in by link to signing out.
add_test(NAME e2e_two_user_session COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/two_user_session.sh)
set_tests_properties(e2e_two_user_session PROPERTIES LABELS e2e TIMEOUT 420
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")

# "Start at log-in" switched by real clicks in the settings panel.
add_test(NAME e2e_settings_autostart COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/settings_autostart.sh)
set_tests_properties(e2e_settings_autostart PROPERTIES LABELS e2e TIMEOUT 180
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>")

# Sign-in by a link read out of a message delivered by SMTP (aiosmtpd with
# STARTTLS and AUTH) instead of the dev mailbox.
add_test(NAME e2e_signin_mail COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/signin_mail.sh)
set_tests_properties(e2e_signin_mail PROPERTIES LABELS e2e TIMEOUT 180
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>;NOOKLING_SMTP_SERVER=${CMAKE_SOURCE_DIR}/tests/integration/smtpserver.py")

# Two programs through Debian's nginx with TLS (a test authority the programs
# trust through the system store), real SMTP: sign-in, a chat and a nudge.
add_test(NAME e2e_proxy_tls COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/proxy_tls.sh)
set_tests_properties(e2e_proxy_tls PROPERTIES LABELS "e2e;tls" TIMEOUT 150
    ENVIRONMENT "NOOKLING=$<TARGET_FILE:nookling>;NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>;NOOKLING_SMTP_SERVER=${CMAKE_SOURCE_DIR}/tests/integration/smtpserver.py")
