# The Linux package's desktop icons, drawn from the idle sheet.
if(NOT WIN32)
    nookling_test(NAME tst_appicon LABEL unit
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_appicon.cpp
                ${PROJECT_SOURCE_DIR}/assets/sprites/tools/appicon.cpp
        LIBS Qt6::Gui
        ENV "NOOKLING_SPRITES_SOURCE=${PROJECT_SOURCE_DIR}/assets/sprites")
endif()
