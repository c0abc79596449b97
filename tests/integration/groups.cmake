# The groups panel against a real nookling-server process, with a second
# user scripted through the presence client.
nookling_test(NAME tst_groups_panel LABEL integration
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_groups_panel.cpp
            ${CMAKE_CURRENT_LIST_DIR}/clientdevserver.h
    LIBS nookling_services Qt6::Sql
    ENV "NOOKLING_DEVSERVER=$<TARGET_FILE:nookling-server>" "QT_QPA_PLATFORM=offscreen"
    TIMEOUT 180)
add_dependencies(tst_groups_panel nookling-server)
