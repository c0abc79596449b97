nookling_test(NAME tst_overlayscene LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_overlayscene.cpp LIBS nookling_ui)
# The cat's place remembered per screen.
nookling_test(NAME tst_catplacekeeper LABEL widget
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_catplacekeeper.cpp LIBS nookling_ui)
set_property(TEST tst_catplacekeeper APPEND PROPERTY LABELS switches)
