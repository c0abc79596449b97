# Presence fan-out load: N Socket.IO clients in groups of four, in worker
# processes of their own, against a real nookling-server on loopback (or
# the Node reference, see presence_compare.sh). Run by hand:
#   build/bench/presence_load [--clients 400] [--updates 2000] [--seconds 10]
add_executable(presence_load ${CMAKE_CURRENT_LIST_DIR}/presence_load.cpp)
target_link_libraries(presence_load PRIVATE Qt6::Network Qt6::Sql)
target_include_directories(presence_load PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(presence_load PRIVATE
    NOOKLING_DEVSERVER_PATH="$<TARGET_FILE:nookling-server>")
add_dependencies(presence_load nookling-server)
nookling_warnings(presence_load)
