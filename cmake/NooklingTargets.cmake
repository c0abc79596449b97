# Shared helpers for our own targets.

# Warnings on everywhere in our code; -Werror unless turned off.
function(nookling_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local
                                             -Wnon-virtual-dtor -Wno-missing-field-initializers)
    if(NOOKLING_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt.
# Areas add their sources to the library with target_sources() there, so
# parallel work on different areas never touches the same build file.
function(nookling_add_area_dirs)
    file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
    foreach(_child IN LISTS _children)
        if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
            add_subdirectory(${_child})
        endif()
    endforeach()
endfunction()

# nookling_test(NAME name LABEL unit|widget|integration|conformance|e2e
#               SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT s] [LAUNCHER command...])
# One Qt Test executable per file. Widget tests run on the offscreen platform.
# LAUNCHER runs the executable through a command (one that starts an engine
# the test needs, say).
function(nookling_test)
    cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV;LAUNCHER" ${ARGN})
    # A cross build leaves out the tests of parts that are Linux tools (the
    # development server); tests/CMakeLists.txt writes them down with the reason.
    if(CMAKE_CROSSCOMPILING)
        foreach(_lib IN LISTS T_LIBS)
            if(NOT TARGET ${_lib})
                set_property(GLOBAL APPEND PROPERTY NOOKLING_LEFT_OUT_TESTS
                             "${T_NAME}: needs ${_lib}, which is not built for ${CMAKE_SYSTEM_NAME}")
                return()
            endif()
        endforeach()
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    nookling_warnings(${T_NAME})
    if(T_LAUNCHER)
        add_test(NAME ${T_NAME} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${T_NAME}>)
    else()
        add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    endif()
    set(_env "QT_LOGGING_RULES=qt.qpa.*=false" ${T_ENV})
    if(T_LABEL STREQUAL "widget")
        list(APPEND _env "QT_QPA_PLATFORM=offscreen")
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
                                              ENVIRONMENT "${_env}")
endfunction()

# nookling_layer_roots(target [ROOTS folder...] [FILES header...])
# Gives a library an include root that holds only the folders (and single
# headers) of its own layer and the layers below it, as links into the source
# tree. Includes are written from the repository root ("core/logging.h"), so
# an include that points upward (core/ including a ui/ header) finds nothing
# and fails the build.
function(nookling_layer_roots target)
    cmake_parse_arguments(L "" "" "ROOTS;FILES" ${ARGN})
    set(_root ${CMAKE_BINARY_DIR}/layer-roots/${target})
    file(REMOVE_RECURSE ${_root})
    foreach(_path IN LISTS L_ROOTS L_FILES)
        if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${_path})
            message(FATAL_ERROR "nookling_layer_roots(${target}): no ${_path}")
        endif()
        get_filename_component(_parent ${_root}/${_path} DIRECTORY)
        file(MAKE_DIRECTORY ${_parent})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${_path} ${_root}/${_path} SYMBOLIC)
    endforeach()
    get_target_property(_type ${target} TYPE)
    if(_type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE ${_root})
    else()
        target_include_directories(${target} PUBLIC ${_root})
    endif()
endfunction()
