# CPack pre-build script: every file the server package puts under /etc is
# the administrator's to edit, so dpkg keeps their changes (conffiles).
# Listed from what was staged, so a new settings file needs no edit here.
file(GLOB_RECURSE _etc LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}/server"
     "${CPACK_TEMPORARY_DIRECTORY}/server/etc/*")
list(SORT _etc)
set(_lines "")
foreach(_f IN LISTS _etc)
    string(APPEND _lines "/${_f}\n")
endforeach()
file(WRITE "${CPACK_NOOKLING_SERVER_CONFFILES}" "${_lines}")
