# Installing and packaging: `cmake --install` (make install) puts the stripped
# program, its manual page, completions, systemd user unit and documents under
# the prefix; CPack (make package) builds the Debian package from the same
# rules. Everything here is derived from the sources in packaging/.

include(GNUInstallDirs)
# Installing and packaging take the build as it is: `make install` and
# `make package` build first, and CPack need not walk the whole tree again.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(QB_MAINTAINER "the quillbox authors <maintainers@quillbox.invalid>"
    CACHE STRING "Maintainer field of the Debian package and its changelog")
set(QB_PKG "${CMAKE_BINARY_DIR}/packaging")
# Debian orders "0.1.0~dev" before "0.1.0", as a pre-release should be.
string(REPLACE "-" "~" QB_DEB_VERSION "${QB_VERSION}")

# The manual page and the changelog, compressed as Debian wants them (-n: no
# name or time stamp inside, so the bytes depend on the text alone).
configure_file(packaging/quillbox.1.in "${QB_PKG}/quillbox.1" @ONLY)
configure_file(packaging/changelog.in "${QB_PKG}/changelog" @ONLY)
find_program(QB_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT "${QB_PKG}/quillbox.1.gz" "${QB_PKG}/changelog.gz"
  COMMAND "${QB_GZIP}" -9nkf quillbox.1 changelog
  WORKING_DIRECTORY "${QB_PKG}"
  DEPENDS "${QB_PKG}/quillbox.1" "${QB_PKG}/changelog"
  COMMENT "compressing the manual page and changelog"
  VERBATIM)

# The copyright file holds the licence agreement and LICENSES.txt the
# third-party licences, both exactly as the program assembles and shows them
# (Debian wants full texts of common licences kept out of the copyright file).
add_executable(qb_doctext packaging/doctext.cpp)
target_link_libraries(qb_doctext PRIVATE qb_legal)
add_custom_command(
  OUTPUT "${QB_PKG}/copyright" "${QB_PKG}/LICENSES.txt"
  COMMAND qb_doctext "${QB_PKG}/eula.txt" eula
  COMMAND qb_doctext "${QB_PKG}/LICENSES.txt" licenses
  COMMAND ${CMAKE_COMMAND} -E cat "${CMAKE_SOURCE_DIR}/packaging/copyright.head" "${QB_PKG}/eula.txt"
          > "${QB_PKG}/copyright"
  DEPENDS qb_doctext "${CMAKE_SOURCE_DIR}/packaging/copyright.head"
  COMMENT "writing the copyright and licence files"
  VERBATIM)
add_custom_target(qb_packaging ALL DEPENDS "${QB_PKG}/quillbox.1.gz" "${QB_PKG}/copyright")

install(TARGETS quillbox RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${QB_PKG}/quillbox.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES packaging/completions/quillbox.bash DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
        RENAME quillbox)
install(FILES packaging/completions/quillbox.fish DESTINATION "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d")
install(FILES README.md "${QB_PKG}/copyright" "${QB_PKG}/LICENSES.txt" "${QB_PKG}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/quillbox")

# Two files depend on the prefix given at install time (cmake --install
# --prefix, or the package's /usr), so they are placed then: the unit names
# the installed binary, and zsh on Debian reads /usr/local's site-functions
# but /usr's vendor-completions.
set(QB_UNIT_DIR "lib/systemd/user" CACHE STRING "systemd user unit folder, under the prefix")
install(CODE "
  set(qb_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(QB_BINARY \"\${qb_prefix}/${CMAKE_INSTALL_BINDIR}/quillbox\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/quillbox.service.in\"
                 \"${QB_PKG}/unit/quillbox.service\" @ONLY)
  file(INSTALL DESTINATION \"\${qb_prefix}/${QB_UNIT_DIR}\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES \"${QB_PKG}/unit/quillbox.service\")
  if(qb_prefix STREQUAL \"/usr\")
    set(qb_zsh \"\${qb_prefix}/share/zsh/vendor-completions\")
  else()
    set(qb_zsh \"\${qb_prefix}/share/zsh/site-functions\")
  endif()
  file(INSTALL DESTINATION \"\${qb_zsh}\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES \"${CMAKE_SOURCE_DIR}/packaging/completions/_quillbox\")
")

# Asked for alone (cmake --install --component debug, make install DEBUG=1):
# the debug information of the installed binary, kept apart from it under
# lib/debug/.build-id, where debuggers look it up by the build id that the
# stripped binary keeps.
find_program(QB_OBJCOPY NAMES objcopy)
find_program(QB_READELF NAMES readelf)
if(QB_OBJCOPY AND QB_READELF)
  install(CODE "
    execute_process(COMMAND \"${QB_READELF}\" -n \"$<TARGET_FILE:quillbox>\" OUTPUT_VARIABLE notes)
    if(NOT notes MATCHES \"Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)\")
      message(FATAL_ERROR \"the binary carries no build id\")
    endif()
    set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/\${CMAKE_MATCH_1}\")
    file(MAKE_DIRECTORY \"\${dir}\")
    set(out \"\${dir}/\${CMAKE_MATCH_2}.debug\")
    message(STATUS \"Installing: \${out}\")
    execute_process(COMMAND \"${QB_OBJCOPY}\" --only-keep-debug --compress-debug-sections
                            \"$<TARGET_FILE:quillbox>\" \"\${out}\" COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD \"\${out}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/\${CMAKE_MATCH_1}/\${CMAKE_MATCH_2}.debug\")
  " COMPONENT debug EXCLUDE_FROM_ALL)
endif()

# The Debian package. Its dependencies are computed from the shared libraries
# the binary links (dpkg-shlibdeps); the browser the page runs in is the
# user's own and no dependency.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillbox)
set(CPACK_PACKAGE_VERSION "${QB_DEB_VERSION}")
set(CPACK_PACKAGE_CONTACT "${QB_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR "the quillbox authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal store for the shell commands you keep forgetting")
set(CPACK_PACKAGE_DESCRIPTION
    "quillbox keeps shell commands with their titles, descriptions, notes and a
dangerous label in one JSON file, files them in projects and under tags, and
finds them again through a ranked search as you type. It serves its interface
as one web page on the loopback address, fills typed placeholders and copies
the filled command; it never runs a command. A terminal picker bound to a
shell key puts a command on the prompt line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Install into a staging root with the real prefix, so paths written into
# installed files (the unit's ExecStart) are the installed ones.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
# Stripped. `cpack -D CPACK_STRIP_FILES=OFF -D CPACK_DEBIAN_DEBUGINFO_PACKAGE=ON`
# (make package DBGSYM=1) strips it all the same but keeps the debug
# information in quillbox-dbgsym_VERSION_ARCH.ddeb, under
# /usr/lib/debug/.build-id where debuggers look.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QB_MAINTAINER}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)

# The checks of all this, from the outside (tests/install). They install from
# this build folder, which keeps one install manifest, so they take turns.
foreach(c destdir prefix package manual completions unit)
  add_test(NAME install_${c}
           COMMAND bash "${CMAKE_SOURCE_DIR}/tests/install/install_test.sh" "${CMAKE_BINARY_DIR}"
                   "${CMAKE_SOURCE_DIR}" "${QB_VERSION}" "${QB_DEB_VERSION}" ${c})
  set_tests_properties(install_${c} PROPERTIES RESOURCE_LOCK qb_install TIMEOUT 600
                       SKIP_REGULAR_EXPRESSION "^SKIP: ")
endforeach()
