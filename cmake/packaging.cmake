# Debian packages, built by CPack from the install rules of two components:
#   client -> nookling         the program, its desktop entry, icons, metainfo
#   server -> nookling-server  the server (its install rules live in devserver/)
# scripts/build-packages.sh builds both from an existing build tree.
# Included last from the top CMakeLists.txt, so every install rule is known.

include(GNUInstallDirs)

# The metainfo's screenshot is ${NOOKLING_HOMEPAGE}/docs/pictures/appstream-screenshot.png:
# the site serves the repository's docs folder at /docs.
set(NOOKLING_HOMEPAGE "https://nookling.com" CACHE STRING
    "The project's web site: the packages' Homepage and the base of the metainfo's screenshot")
set(NOOKLING_MAINTAINER "The Nookling developers <dev@nookling.invalid>" CACHE STRING
    "Maintainer field of the Debian packages")

set(_deb_release 1)
set(_deb_version "${PROJECT_VERSION}-${_deb_release}")
set(_pkg_in ${PROJECT_SOURCE_DIR}/packaging/linux)
set(_pkg_out ${PROJECT_BINARY_DIR}/packaging)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Only what the server's install rules gave is packaged for it: without them
# there is no server package at all, rather than one of documents alone.
get_cmake_property(_components COMPONENTS)
set(_packaged client)
if(server IN_LIST _components)
    list(APPEND _packaged server)
endif()

# nookling_package_docs(COMPONENT PACKAGE MANPAGE): the copyright file, the
# gzipped changelog and manual page Debian policy asks of every package, and
# the package's lintian overrides (each with its reason).
function(nookling_package_docs component package manpage)
    set(PACKAGE ${package})
    set(DEB_VERSION ${_deb_version})
    set(MAINTAINER ${NOOKLING_MAINTAINER})
    set(HOMEPAGE ${NOOKLING_HOMEPAGE})
    set(VERSION ${PROJECT_VERSION})
    set(_dir ${_pkg_out}/${package})
    configure_file(${_pkg_in}/copyright.in ${_dir}/copyright @ONLY)
    configure_file(${_pkg_in}/changelog.in ${_dir}/changelog.Debian @ONLY)
    configure_file(${_pkg_in}/${manpage} ${_dir}/${manpage} @ONLY)
    # -n: no name or time stamp in the gzip header, so rebuilds are identical.
    add_custom_command(OUTPUT ${_dir}/changelog.Debian.gz ${_dir}/${manpage}.gz
        COMMAND gzip -9nkf ${_dir}/changelog.Debian ${_dir}/${manpage}
        DEPENDS ${_dir}/changelog.Debian ${_dir}/${manpage}
        COMMENT "Compressing the changelog and manual page of ${package}")
    add_custom_target(${package}-docs ALL
        DEPENDS ${_dir}/changelog.Debian.gz ${_dir}/${manpage}.gz)
    set(_doc ${CMAKE_INSTALL_DATADIR}/doc/${package})
    install(FILES ${_dir}/copyright ${_dir}/changelog.Debian.gz DESTINATION ${_doc}
            COMPONENT ${component})
    install(FILES ${_dir}/${manpage}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT ${component})
    install(FILES ${_pkg_in}/${package}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package}
            COMPONENT ${component})
endfunction()

# --- the program --------------------------------------------------------------
install(TARGETS nookling RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
install(FILES ${_pkg_in}/com.nookling.app.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
configure_file(${_pkg_in}/com.nookling.app.metainfo.xml.in
               ${_pkg_out}/com.nookling.app.metainfo.xml @ONLY)
install(FILES ${_pkg_out}/com.nookling.app.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT client)

set(_icons ${_pkg_out}/icons)
set(_icon_files ${_icons}/scalable/apps/com.nookling.app.svg)
foreach(_size 16 22 24 32 48 64 128 256)
    list(APPEND _icon_files ${_icons}/${_size}x${_size}/apps/com.nookling.app.png)
endforeach()
add_custom_command(OUTPUT ${_icon_files}
    COMMAND nookling-icongen ${PROJECT_SOURCE_DIR}/assets/sprites/Cat_idle.png ${_icons}
            com.nookling.app
    DEPENDS nookling-icongen ${PROJECT_SOURCE_DIR}/assets/sprites/Cat_idle.png
    COMMENT "Drawing the desktop icons from the idle cat")
add_custom_target(nookling-icons ALL DEPENDS ${_icon_files})
install(DIRECTORY ${_icons}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
        COMPONENT client)
nookling_package_docs(client nookling nookling.1)

# --- the server ---------------------------------------------------------------
if(server IN_LIST _packaged)
    nookling_package_docs(server nookling-server nookling-server.1)
endif()

# What the packages hold, for scripts/build-packages.sh to bring up to date.
add_custom_target(nookling-package-files)
add_dependencies(nookling-package-files nookling nookling-icons nookling-docs)
if(server IN_LIST _packaged)
    add_dependencies(nookling-package-files nookling-server nookling-server-docs)
endif()

# --- CPack ----------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nookling)
set(CPACK_PACKAGE_VENDOR "The Nookling developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL ${_packaged})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${_deb_release})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${NOOKLING_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${NOOKLING_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps; what it cannot see is listed.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME nookling)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION x11)
# libqt6gui6 only recommends the platform plugins, without which no window opens.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
    "social desktop companion: a pixel-art cat on your desktop
A pixel-art cat lives on your desktop in a borderless, transparent,
always-on-top window; clicks fall through everywhere except over the cat,
its bubble and the panels. It idles, works at a laptop, and falls asleep
when you have been away from keyboard and mouse.
.
Sign in with an email link, form small groups, and your friends' cats stand
beside yours with their presence and status; nudge them or chat.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME nookling-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "presence, sign-in and database server for Nookling
The server the Nookling desktop companion talks to: presence over HTTP and
Socket.IO, sign-in by email link, the status and avatar tables with their
realtime feeds, groups, chats and nudges, kept in SQLite.
.
It runs as a systemd service with its settings in
/etc/nookling-server/server.conf.")
# The settings under /etc are the administrator's: dpkg keeps their edits.
# The list is written from what was staged (cmake/deb-conffiles.cmake).
set(CPACK_NOOKLING_SERVER_CONFFILES ${_pkg_out}/nookling-server/conffiles)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${CPACK_NOOKLING_SERVER_CONFFILES})

if(server IN_LIST _packaged)
    set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-conffiles.cmake)
endif()
include(CPack)
