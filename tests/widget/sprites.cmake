# Pure checks of the sheets and the animation rules (no display needed).
nookling_test(NAME tst_spritesheets LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_spritesheets.cpp
            ${PROJECT_SOURCE_DIR}/assets/sprites/tools/pixelmap.cpp
    LIBS nookling_ui
    ENV "NOOKLING_SPRITES_SOURCE=${PROJECT_SOURCE_DIR}/assets/sprites")
nookling_test(NAME tst_spritetiming LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_spritetiming.cpp LIBS nookling_ui)
nookling_test(NAME tst_avatarcanvas LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_avatarcanvas.cpp LIBS nookling_ui)
# Cached drawings blit the same pixels as painting directly.
nookling_test(NAME tst_devicepicture LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devicepicture.cpp LIBS nookling_ui)
# A drop shadow blurred once per look of what casts it.
nookling_test(NAME tst_softshadow LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_softshadow.cpp LIBS nookling_ui)
