# The friend rows on the offscreen platform, with stand-ins for the presence
# server, the avatars change feed and the audio output.
nookling_test(NAME tst_friendavatarslayer LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_friendavatarslayer.cpp LIBS nookling_ui)
