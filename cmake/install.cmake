# What an installation holds, and the Debian package built from it.
#
#   sbin/stationinput, sbin/xsignal, sbin/stationctl, sbin/stationhotplug
#   lib/udev/station_id                    what the udev rules ask
#   share/man/man8, share/man/man5         manual pages, from doc/man/*.scd
#   lib/systemd/system/stationinput.service, stationhotplug.service
#   lib/udev/rules.d/70-stations.rules     a station for each plugged device
#   lib/udev/rules.d/72-stations-seats.rules  each station a seat (opt-in)
#   share/doc/stations/examples/           an override table and a blacklist
#   share/doc/stations/copyright, changelog.gz
#   share/bash-completion/completions/stationctl
#   <sysconfdir>/logrotate.d/stations      /etc when the prefix is /usr
#   <sysconfdir>/X11/Xinput/               empty, 0755: the links go there
#
# The programs keep their fixed paths (/etc/usbinput, /etc/X11/stations, ...)
# whatever the prefix: installing only decides where the programs, pages and
# the service unit go.
include(GNUInstallDirs)

install(TARGETS stationinput xsignal stationctl stationhotplug RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
# station_id is udev's alone: it goes beside udev's own helpers, off the
# administrator's PATH.
set(STATION_UDEV_HELPERDIR lib/udev
    CACHE STRING "Where the udev rules' lookup program goes, relative to the installation prefix")
install(TARGETS station_id RUNTIME DESTINATION ${STATION_UDEV_HELPERDIR})

# ---------------------------------------------------------------------------
# Manual pages. Each entry is NAME.SECTION, written in doc/man/NAME.SECTION.scd
# and installed gzipped to man<SECTION>. A new page needs only a new entry.
set(STATION_MAN_PAGES
    stationinput.8
    xsignal.8
    stationctl.8
    stationhotplug.8
    stations.5
    usbinput.5
    usbhub.5
    configstat.5
    usbinputtable.5)
# Further names under which a page is found: ALIAS.SECTION=PAGE.SECTION,
# installed as a symbolic link in the page's directory.
set(STATION_MAN_ALIASES input-blacklist.5=usbinputtable.5)

find_program(SCDOC_EXECUTABLE scdoc)
find_program(GZIP_EXECUTABLE gzip)
set(station_man_dir ${CMAKE_CURRENT_BINARY_DIR}/man)
if(SCDOC_EXECUTABLE AND GZIP_EXECUTABLE)
  set(station_man_outputs)
  foreach(page IN LISTS STATION_MAN_PAGES)
    set(source ${PROJECT_SOURCE_DIR}/doc/man/${page}.scd)
    set(output ${station_man_dir}/${page}.gz)
    add_custom_command(
      OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DSCDOC=${SCDOC_EXECUTABLE} -DGZIP=${GZIP_EXECUTABLE}
              -DINPUT=${source} -DOUTPUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
      DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
      COMMENT "Generating manual page ${page}"
      VERBATIM)
    list(APPEND station_man_outputs ${output})
    string(REGEX REPLACE "^.*\\." "" section ${page})
    install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${station_man_outputs})

  file(MAKE_DIRECTORY ${station_man_dir})

  foreach(alias IN LISTS STATION_MAN_ALIASES)
    string(REPLACE "=" ";" alias ${alias})
    list(GET alias 0 name)
    list(GET alias 1 target)
    string(REGEX REPLACE "^.*\\." "" section ${name})
    file(CREATE_LINK ${target}.gz ${station_man_dir}/${name}.gz SYMBOLIC)
    install(FILES ${station_man_dir}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
else()
  message(STATUS "scdoc or gzip not found: the manual pages are neither built nor installed")
endif()

# ---------------------------------------------------------------------------
# The service unit, the logrotate snippet and the examples.
set(STATION_SYSTEMD_UNITDIR lib/systemd/system
    CACHE STRING "Where the service unit goes, relative to the installation prefix")
install(FILES ${PROJECT_SOURCE_DIR}/doc/examples/USBINPUTTABLE.example
              ${PROJECT_SOURCE_DIR}/doc/examples/input-blacklist.example
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The unit names the program by its installed path, and the logrotate snippet
# belongs in /etc when the prefix is /usr. Both depend on the prefix in force
# when installing, which `cmake --install --prefix` and cpack may change after
# configuring, so they are placed by code that runs at install time.

# Installs `source` into `destination` (relative to the prefix) with the
# program path /usr/sbin/<program> in it rewritten to the sbin directory of
# the prefix in force at install time; `program` may be a list of programs.
# /usr/lib/udev/station_id is rewritten the same way to the udev helpers'
# directory.
function(station_install_naming_program source program destination)
  get_filename_component(name ${source} NAME)
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/contrib/${name})
  string(REPLACE ";" " " programs "${program}")
  install(CODE "
    set(station_sbindir \"${CMAKE_INSTALL_SBINDIR}\")
    if(NOT IS_ABSOLUTE \"\${station_sbindir}\")
      set(station_sbindir \"\${CMAKE_INSTALL_PREFIX}/\${station_sbindir}\")
    endif()
    set(station_helperdir \"${STATION_UDEV_HELPERDIR}\")
    if(NOT IS_ABSOLUTE \"\${station_helperdir}\")
      set(station_helperdir \"\${CMAKE_INSTALL_PREFIX}/\${station_helperdir}\")
    endif()
    file(READ \"${source}\" station_text)
    foreach(station_program IN ITEMS ${program})
      string(REPLACE \"/usr/sbin/\${station_program}\"
             \"\${station_sbindir}/\${station_program}\"
             station_text \"\${station_text}\")
    endforeach()
    string(REPLACE \"/usr/lib/udev/station_id\"
           \"\${station_helperdir}/station_id\"
           station_text \"\${station_text}\")
    file(WRITE \"${staged}\" \"\${station_text}\")
    file(INSTALL \"${staged}\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  ")
endfunction()

# The boot unit runs stationinput, then stationctl check.
station_install_naming_program(
  ${PROJECT_SOURCE_DIR}/contrib/systemd/stationinput.service
  "stationinput;stationctl" ${STATION_SYSTEMD_UNITDIR})
# The hot-plug watcher: enabled with the boot unit, it runs while the
# stations do.
station_install_naming_program(
  ${PROJECT_SOURCE_DIR}/contrib/systemd/stationhotplug.service
  "stationhotplug;stationinput;xsignal" ${STATION_SYSTEMD_UNITDIR})

# The logrotate snippet, and the directory the links and the status line go
# to: stationinput makes no directory, and a machine without one would get
# no station input at all. Both follow the rule GNUInstallDirs applies to
# sysconfdir, at install time; the programs use /etc/X11/Xinput whatever the
# prefix, so only an installation with prefix /usr gives them theirs. The
# directory is installed empty, from an empty folder of the build tree.
set(station_logrotate ${PROJECT_SOURCE_DIR}/contrib/logrotate/stations)
set(station_xinput ${CMAKE_CURRENT_BINARY_DIR}/contrib/Xinput)
file(MAKE_DIRECTORY ${station_xinput})
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(station_sysconfdir /etc)
  elseif(CMAKE_INSTALL_PREFIX MATCHES \"^/opt/\")
    set(station_sysconfdir \"/etc\${CMAKE_INSTALL_PREFIX}\")
  else()
    set(station_sysconfdir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}\")
  endif()
  file(INSTALL \"${station_logrotate}\"
       DESTINATION \"\${station_sysconfdir}/logrotate.d\"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(INSTALL \"${station_xinput}\"
       DESTINATION \"\${station_sysconfdir}/X11\"
       DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                             GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
")

# The udev rules name station_id by its installed path, like the units.
set(STATION_UDEV_RULESDIR lib/udev/rules.d
    CACHE STRING "Where the udev rule goes, relative to the installation prefix")
station_install_naming_program(
  ${PROJECT_SOURCE_DIR}/contrib/udev/70-stations.rules
  "" ${STATION_UDEV_RULESDIR})
# The seats rule acts only while /etc/stationinput/seats exists; it sorts
# after the login manager's own 72-seat-*.rules and before 73-seat-late.rules.
station_install_naming_program(
  ${PROJECT_SOURCE_DIR}/contrib/udev/72-stations-seats.rules
  "" ${STATION_UDEV_RULESDIR})

# Completion of stationctl's subcommands, stations and devices in bash.
set(STATION_BASH_COMPLETIONDIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    CACHE STRING "Where bash completions go, relative to the installation prefix")
install(FILES ${PROJECT_SOURCE_DIR}/contrib/bash-completion/stationctl
        DESTINATION ${STATION_BASH_COMPLETIONDIR})

# ---------------------------------------------------------------------------
# The copyright notice and the changelog, as Debian's policy places them.
set(STATION_PACKAGE_MAINTAINER
    "Station input maintainers <maintainers@stations.example.org>"
    CACHE STRING "The package's Maintainer: a name and a mail address that reaches a person")
set(station_changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog)
configure_file(${PROJECT_SOURCE_DIR}/contrib/debian/changelog.in ${station_changelog} @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/contrib/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What lintian mistakes in the static programs, said once for the package.
install(FILES ${PROJECT_SOURCE_DIR}/contrib/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME stations)
if(GZIP_EXECUTABLE)
  # -n leaves the name and time out, so that the package builds the same
  # twice.
  add_custom_command(
    OUTPUT ${station_changelog}.gz
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${station_changelog}
    DEPENDS ${station_changelog}
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${station_changelog}.gz)
  install(FILES ${station_changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# ---------------------------------------------------------------------------
# The Debian package: cpack -G DEB in the build directory.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "Station input maintainers")
set(CPACK_PACKAGE_CONTACT "${STATION_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${STATION_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_GENERATOR DEB)
# Install as `cmake --install --prefix /usr` would, with DESTDIR pointing into
# the package, so that the unit and the logrotate snippet land where they do
# on a real /usr installation.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS logrotate)
# The summary above is the first line of the description; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "stationinput assigns the keyboards, mice, touch screens, barcode readers and
magnetic card readers of a multi-station workstation to their stations at
start-up, keeps the assignment stable across boots and replugs, and publishes
it as symbolic links under /etc/X11/Xinput. xsignal tells the display server
to reconfigure. stationctl shows the stations, confirms devices on them by
hand or by a key press. station_id answers the udev rule that places a
newly plugged device.
.
stationinput, stationctl and station_id are linked statically, so that
they start quickly on every boot and every plug; they use no name service.
xsignal and stationhotplug use the shared C library, stationhotplug libudev
too.
.
The service unit stationinput.service is installed but not enabled; enable
it with: systemctl enable stationinput.service. That enables the watcher
stationhotplug.service too, which follows plugged and unplugged devices once
the boot run is done.")
# The logrotate snippet is the administrator's to edit: an upgrade keeps the
# edited copy. The maintainer scripts make udev reread its rules, restart
# the hot-plug watcher on an upgrade when it runs and stop it on removal,
# and on purge remove what the programs wrote; installing the package
# enables and starts nothing.
set(station_conffiles ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles)
file(WRITE ${station_conffiles} "/etc/logrotate.d/stations\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${station_conffiles}
    ${PROJECT_SOURCE_DIR}/contrib/debian/postinst ${PROJECT_SOURCE_DIR}/contrib/debian/prerm
    ${PROJECT_SOURCE_DIR}/contrib/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# ---------------------------------------------------------------------------
if(STATION_BUILD_TESTS)
  # Installs into scratch directories and builds the package there; it needs
  # scdoc, mandoc, man, systemd-analyze, logrotate and dpkg-dev.
  add_test(NAME install_layout
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh
                   ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  set_tests_properties(install_layout PROPERTIES
    ENVIRONMENT "CMAKE=${CMAKE_COMMAND};CPACK=${CMAKE_CPACK_COMMAND}")
endif()
