# The status bubble, the status editor and the floating panels, with real input.
nookling_test(NAME tst_panels_statusbubble LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_statusbubble.cpp LIBS nookling_ui)
nookling_test(NAME tst_panels_statuseditor LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_statuseditor.cpp LIBS nookling_ui)
nookling_test(NAME tst_panels_characterpanel LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_characterpanel.cpp LIBS nookling_ui)

# nookling-panelshots <folder>: PNGs of the bubble and of the open editor with
# the character panel, for checking the look (emoji, Hangul) by eye.
add_executable(nookling-panelshots ${PROJECT_SOURCE_DIR}/tools/screenshots/panelshots.cpp)
target_link_libraries(nookling-panelshots PRIVATE nookling_ui Qt6::Test)
nookling_warnings(nookling-panelshots)

# The editor's line icons against their SVG renderings.
nookling_test(NAME tst_panels_lineicons LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_lineicons.cpp
            ${CMAKE_CURRENT_LIST_DIR}/data/lineicons/lineicons.qrc
    LIBS nookling_ui)
