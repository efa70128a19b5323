# SPDX-License-Identifier: GPL-3.0-or-later
# Installation into a Linux file system tree, and the Debian package made
# from it by CPack (`cpack -G DEB` in the build folder).
#
#   bin/                          corvalen, corvalen-cli, corvalen-check (the decode check's helper)
#   share/corvalen/               Corvalen.ini (the delivered catalogue), Corvalen.help
#   share/applications/           the desktop entry
#   share/metainfo/               the AppStream metainfo
#   share/icons/hicolor/*/apps/   the icon: SVG, and PNGs drawn from it at build time
#   share/man/man1/               one manual page per program, gzipped
#   share/doc/corvalen/           README.md, LICENSE, copyright (and changelog.gz in the package)
#
# Everything is in the component "runtime", except LICENSE ("license"), which
# the Debian package leaves out: there the copyright file carries the licence
# and points to /usr/share/common-licenses/GPL-3. The Debian changelog is in
# "debian", which only the package installs.
include(GNUInstallDirs)

# The reverse-DNS id of the wizard: the names of the desktop entry, the
# metainfo and the icon under resources/ (and inside the metainfo).
set(CORVALEN_APP_ID "io.github.corvalen.Corvalen")
set(CORVALEN_WEB_URL "https://corvalen.example" CACHE STRING
    "Web address of the project; the metainfo's screenshots are under <url>/screenshots/")
set(CORVALEN_PACKAGE_MAINTAINER "Corvalen maintainers <maintainers@corvalen.example>" CACHE STRING
    "Maintainer of the Debian package, \"Name <address>\"")

set(corvalen_data_out ${CMAKE_BINARY_DIR}/install-data)
set(corvalen_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/corvalen)
set(corvalen_share_dir ${CMAKE_INSTALL_DATADIR}/corvalen)

# Programs, and the data they read.
set(corvalen_programs corvalen-cli)
if(TARGET corvalen)
  list(PREPEND corvalen_programs corvalen)
endif()
install(TARGETS ${corvalen_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# The decode check's helper (installed by media/) has a manual page too.
set(corvalen_man_programs ${corvalen_programs})
if(TARGET corvalen-check)
  list(APPEND corvalen_man_programs corvalen-check)
endif()
# A stripped install (`cmake --install --strip`, and the package) also drops
# the compiler's notes, as Debian's own packaging does.
if(CMAKE_STRIP)
  foreach(program ${corvalen_man_programs})
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
      endif()" COMPONENT runtime)
  endforeach()
endif()
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Corvalen.ini DESTINATION ${corvalen_share_dir} COMPONENT runtime)
if(TARGET corvalen_help)
  install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Corvalen.help DESTINATION ${corvalen_share_dir} COMPONENT runtime)
endif()

# Desktop integration, for the wizard only.
if(TARGET corvalen)
  set(linux_src ${PROJECT_SOURCE_DIR}/resources/linux)
  install(FILES ${linux_src}/${CORVALEN_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT runtime)
  configure_file(${linux_src}/${CORVALEN_APP_ID}.metainfo.xml.in
                 ${corvalen_data_out}/${CORVALEN_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${corvalen_data_out}/${CORVALEN_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT runtime)

  # The icon: the SVG as drawn, and a PNG for each fixed size, rendered from it.
  set(icon_svg ${PROJECT_SOURCE_DIR}/resources/icons/${CORVALEN_APP_ID}.svg)
  install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT runtime)
  find_program(CORVALEN_RSVG_CONVERT rsvg-convert)
  find_program(CORVALEN_IM_CONVERT convert)
  set(icon_pngs)
  foreach(size 16 32 48 64 128 256)
    set(png ${corvalen_data_out}/icons/${size}x${size}/${CORVALEN_APP_ID}.png)
    if(CORVALEN_RSVG_CONVERT)
      set(render ${CORVALEN_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${icon_svg})
    elseif(CORVALEN_IM_CONVERT)
      set(render ${CORVALEN_IM_CONVERT} -background none -density 384 ${icon_svg} -resize ${size}x${size} -strip ${png})
    else()
      break()
    endif()
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${corvalen_data_out}/icons/${size}x${size}
      COMMAND ${render}
      DEPENDS ${icon_svg} VERBATIM)
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT runtime)
  endforeach()
  if(NOT icon_pngs)
    message(WARNING "Neither rsvg-convert (librsvg2-bin) nor ImageMagick's convert was found: "
                    "only the scalable icon is installed, no PNG sizes")
  endif()
endif()

# Manual pages: the version filled in, then compressed as Debian wants them.
find_program(CORVALEN_GZIP gzip REQUIRED)
set(man_pages)
foreach(program ${corvalen_man_programs})
  set(page ${corvalen_data_out}/man/${program}.1)
  configure_file(${PROJECT_SOURCE_DIR}/resources/man/${program}.1.in ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CORVALEN_GZIP} -9 -n -c ${page} > ${page}.gz
    DEPENDS ${page} ${PROJECT_SOURCE_DIR}/resources/man/${program}.1.in)
  list(APPEND man_pages ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
endforeach()

# Documentation.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${corvalen_data_out}/changelog @ONLY)
add_custom_command(OUTPUT ${corvalen_data_out}/changelog.gz
  COMMAND ${CORVALEN_GZIP} -9 -n -c ${corvalen_data_out}/changelog > ${corvalen_data_out}/changelog.gz
  DEPENDS ${corvalen_data_out}/changelog)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
        DESTINATION ${corvalen_doc_dir} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${corvalen_doc_dir} COMPONENT license)
install(FILES ${corvalen_data_out}/changelog.gz DESTINATION ${corvalen_doc_dir} COMPONENT debian EXCLUDE_FROM_ALL)

add_custom_target(corvalen_install_data ALL DEPENDS ${icon_pngs} ${man_pages} ${corvalen_data_out}/changelog.gz)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvalen)
set(CPACK_PACKAGE_VENDOR Tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${CORVALEN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rescue video files from a damaged or formatted memory card")
set(CPACK_PACKAGE_DESCRIPTION
"Corvalen rescues files, chiefly digital video, from a memory card, removable
drive, hard disk or disk image whose file system is damaged, deleted or
formatted. It ignores the file system: it reads the medium sector by sector,
tests the first bytes of every sector against a catalogue of signatures, and
copies each file it finds into numbered files in a folder on another drive.
Where the catalogue names a container walker for a format (AVI, QuickTime,
MP4, Matroska, MPEG and others), the file is followed through its own
structure, so it ends where the format says and the run tells whether it came
back whole. The scanned medium is only ever read.

The package holds the wizard (corvalen) and the same recovery on a terminal
(corvalen-cli).")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVALEN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CORVALEN_WEB_URL}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs call: xdg-open to show the destination folder, udisks2
# to read a card reader's device as an ordinary user, and polkit (polkitd,
# which has the text agent pkttyagent corvalen-cli runs on a terminal) for
# the administrator's consent udisks2 asks for.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, udisks2, polkitd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package installs the programs and data, and the Debian changelog, but not LICENSE.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};runtime;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")
include(CPack)
