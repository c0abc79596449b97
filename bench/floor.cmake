# The trivial native floor the whole-app benchmark compares against: built
# with the project, never installed (see bench/floor/floor.cpp).
add_executable(nookling-floor ${CMAKE_CURRENT_LIST_DIR}/floor/floor.cpp)
target_link_libraries(nookling-floor PRIVATE Qt6::Widgets)
target_compile_definitions(nookling-floor PRIVATE
    NOOKLING_FLOOR_SHEET="${PROJECT_SOURCE_DIR}/assets/sprites/Cat_idle.png")
nookling_warnings(nookling-floor)
