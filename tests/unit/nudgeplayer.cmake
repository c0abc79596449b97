# The nudge tone on an audio output: the encoding for the device's format and
# what reaches the output, with a recording output in place of a device.
nookling_test(NAME tst_nudgeplayer LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_nudgeplayer.cpp LIBS nookling_ui)
