# What an installation holds. The Debian package (debian/) is built from
# this installation by dh, which adds the copyright file and the changelog.
#
#   sbin/stationinput, sbin/xsignal, sbin/stationctl, sbin/stationhotplug
#   lib/udev/station_id                    what the udev rules ask
#   share/man/man8, share/man/man5         manual pages, from doc/man/*.scd
#   lib/systemd/system/stationinput.service, stationhotplug.service
#   lib/udev/rules.d/70-stations.rules     a station for each plugged device
#   lib/udev/rules.d/72-stations-seats.rules  each station a seat (opt-in)
#   share/doc/stations/examples/           an override table and a blacklist
#   share/bash-completion/completions/stationctl
#   share/zsh/vendor-completions/_stationctl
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
    CACHE STRING "Where the service unit goes, relative to the installation prefix or absolute")
install(FILES ${PROJECT_SOURCE_DIR}/doc/examples/USBINPUTTABLE.example
              ${PROJECT_SOURCE_DIR}/doc/examples/input-blacklist.example
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The unit names the program by its installed path, and the logrotate snippet
# belongs in /etc when the prefix is /usr. Both depend on the prefix in force
# when installing, which `cmake --install --prefix` may change after
# configuring, so they are placed by code that runs at install time.

# Installs `source` into `destination` (relative to the prefix, or absolute)
# with the program path /usr/sbin/<program> in it rewritten to the sbin
# directory of the prefix in force at install time; `program` may be a list
# of programs.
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
    set(station_destination \"${destination}\")
    if(NOT IS_ABSOLUTE \"\${station_destination}\")
      set(station_destination \"\${CMAKE_INSTALL_PREFIX}/\${station_destination}\")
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
         DESTINATION \"\${station_destination}\"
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

# Completion of stationctl's commands, stations and devices in bash and zsh.
set(STATION_BASH_COMPLETIONDIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    CACHE STRING "Where bash completions go, relative to the installation prefix")
install(FILES ${PROJECT_SOURCE_DIR}/contrib/bash-completion/stationctl
        DESTINATION ${STATION_BASH_COMPLETIONDIR})
set(STATION_ZSH_COMPLETIONDIR ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
    CACHE STRING "Where zsh completions go, relative to the installation prefix")
install(FILES ${PROJECT_SOURCE_DIR}/contrib/zsh-completion/_stationctl
        DESTINATION ${STATION_ZSH_COMPLETIONDIR})

# ---------------------------------------------------------------------------
if(STATION_BUILD_TESTS)
  # Installs into scratch directories and checks what lands there; it needs
  # scdoc, mandoc, man, systemd-analyze and logrotate.
  add_test(NAME install_layout
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install_test.sh
                   ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  set_tests_properties(install_layout PROPERTIES ENVIRONMENT "CMAKE=${CMAKE_COMMAND}")
endif()
