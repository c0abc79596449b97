# The layers are enforced by each library's include root: a header of a higher
# layer is not found from a lower one. Each probe compiles one include with a
# library's own include root (and Qt's), and expects "No such file" for an
# upward include and a clean compile for a downward one.
# The probes run the build machine's compiler; a cross build leaves them to
# the Linux build.
if(CMAKE_CROSSCOMPILING)
    return()
endif()
set(_probes
    # library         included header                     found?
    "nookling_core|ui/panels/statusrules.h|no"
    "nookling_core|net/socketio/codec.h|no"
    "nookling_core|core/utf16.h|yes"
    "nookling_rules|ui/panels/statusbubble.h|no"
    "nookling_rules|net/socketio/codec.h|no"
    "nookling_rules|ui/groups/syncrules.h|yes"
    "nookling_net|ui/account/authprovider.h|no"
    "nookling_net|host/desktophost.h|no"
    "nookling_net|net/socketio/codec.h|yes"
    "nookling_platform|core/utf16.h|no"
    "nookling_platform|host/platform/platform.h|yes"
    "nookling_host|ui/scene/overlayscene.h|no"
    "nookling_host|host/platform/platform.h|yes"
    "nookling_ui|host/desktophost.h|no"
    "nookling_ui|services/presencegroupsclient.h|no"
    "nookling_ui|ui/scene/overlayscene.h|yes"
    "nookling_ui|net/socketio/socketioclient.h|no"
    "nookling_ui|net/supabase/session.h|no"
    "nookling_ui|core/records/session.h|yes"
    "nookling_net|core/records/changefeed.h|yes"
    "nookling_net|services/supabaseauthbackend.h|no"
    "nookling_services|services/presencegroupsclient.h|yes"
    # The small platform services expose their own interface and nothing more.
    "nookling_audio|host/platform/audiooutput.h|yes"
    "nookling_audio|host/platform/platform.h|no"
    "nookling_credentials|host/platform/credentials.h|yes"
    "nookling_credentials|host/platform/platform.h|no")
set(_probe_dir ${CMAKE_CURRENT_BINARY_DIR}/layer-probes)
foreach(_probe IN LISTS _probes)
    string(REPLACE "|" ";" _probe "${_probe}")
    list(GET _probe 0 _lib)
    list(GET _probe 1 _header)
    list(GET _probe 2 _found)
    string(MAKE_C_IDENTIFIER "${_lib}_${_header}" _name)
    file(WRITE ${_probe_dir}/${_name}.cpp "#include \"${_header}\"\n")
    set(_includes
        "$<TARGET_PROPERTY:${_lib},INTERFACE_INCLUDE_DIRECTORIES>"
        "$<TARGET_PROPERTY:Qt6::Core,INTERFACE_INCLUDE_DIRECTORIES>"
        "$<TARGET_PROPERTY:Qt6::Network,INTERFACE_INCLUDE_DIRECTORIES>"
        "$<TARGET_PROPERTY:Qt6::WebSockets,INTERFACE_INCLUDE_DIRECTORIES>"
        "$<TARGET_PROPERTY:Qt6::Gui,INTERFACE_INCLUDE_DIRECTORIES>"
        "$<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>")
    add_test(NAME layers_${_name}
        COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fPIC -fsyntax-only
                "-I$<JOIN:${_includes},;-I>" ${_probe_dir}/${_name}.cpp
        COMMAND_EXPAND_LISTS)
    if(_found STREQUAL "no")
        set_tests_properties(layers_${_name} PROPERTIES LABELS unit
            PASS_REGULAR_EXPRESSION "${_header}: No such file or directory")
    else()
        set_tests_properties(layers_${_name} PROPERTIES LABELS unit)
    endif()
endforeach()

# The program links no Qt WebSockets (a Windows build from Debian's sources
# cannot have it): its WebSocket client is its own. Tests may use it as a
# server.
set(_program_links "")
foreach(_lib nookling_core nookling_net nookling_rules nookling_platform nookling_host nookling_ui
             nookling)
    string(APPEND _program_links "${_lib}:$<TARGET_PROPERTY:${_lib},LINK_LIBRARIES>\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/program-links.txt CONTENT "${_program_links}")
add_test(NAME layers_program_without_qt_websockets
    COMMAND ${CMAKE_COMMAND} -E cat ${CMAKE_CURRENT_BINARY_DIR}/program-links.txt)
set_tests_properties(layers_program_without_qt_websockets PROPERTIES LABELS unit
    FAIL_REGULAR_EXPRESSION "WebSockets" PASS_REGULAR_EXPRESSION "nookling_net:")

# The user interface reaches the network only through the interfaces the
# services library fills in: neither it nor what it links has the network
# library.
set(_ui_links "")
foreach(_lib nookling_ui nookling_rules nookling_core nookling_audio)
    string(APPEND _ui_links "${_lib}:$<TARGET_PROPERTY:${_lib},LINK_LIBRARIES>\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/ui-links.txt CONTENT "${_ui_links}")
add_test(NAME layers_ui_without_net
    COMMAND ${CMAKE_COMMAND} -E cat ${CMAKE_CURRENT_BINARY_DIR}/ui-links.txt)
set_tests_properties(layers_ui_without_net PROPERTIES LABELS unit
    FAIL_REGULAR_EXPRESSION "nookling_net" PASS_REGULAR_EXPRESSION "nookling_ui:")
