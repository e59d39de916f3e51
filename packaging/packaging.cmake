# What `make install` (cmake --install) puts where, and the Debian package
# that `make package` (packaging/build-deb.sh) makes of the same rules with
# QUORVEL_DEB on: the manual pages and the longer documents gzipped, the
# licence in the copyright file, a changelog made from NEWS.
#   bin/                                 quorvel, velkora, digram-square, quorvel-web
#   share/quorvel-web/                   the page of quorvel-web, xterm.js with its licence
#   lib/systemd/system/                  quorvel-web.service
#   share/man/manN/                      every man/*.N, its version filled in
#   share/bash-completion/completions/   one file per program (completions.txt)
#   share/doc/quorvel/                   README.md, NEWS, LICENSE, examples/
include(GNUInstallDirs)

option(QUORVEL_DEB "Lay the installation out for the Debian package" OFF)
# The package's Maintainer field, and the changelog's signature.
set(QUORVEL_MAINTAINER "Quorvel developers <quorvel@quorvel.invalid>"
    CACHE STRING "The Debian package's maintainer: name <address>")

set(quorvel_packaging ${CMAKE_CURRENT_LIST_DIR})
set(quorvel_made ${PROJECT_BINARY_DIR}/packaging)
set(quorvel_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvel)

# Where the package lands (tests/install reads the name from here):
# BUILD/quorvel_VERSION_ARCH.deb. The package is native: the project is its
# own upstream, so its version is the project's, without a Debian revision.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE quorvel_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(QUORVEL_DEB_FILE quorvel_${PROJECT_VERSION}_${quorvel_arch}.deb)
file(WRITE ${quorvel_made}/deb-file "QUORVEL_DEB_FILE=${QUORVEL_DEB_FILE}\n")

# The package's files gzipped as Debian keeps them (no name, no time stamp).
set(quorvel_gzipped)
function(quorvel_gzip source target)
  add_custom_command(OUTPUT ${target}
    COMMAND sh -c "gzip -9nc \"$1\" >\"$2\"" gzip ${source} ${target}
    DEPENDS ${source} VERBATIM)
  set(quorvel_gzipped ${quorvel_gzipped} ${target} PARENT_SCOPE)
endfunction()

install(TARGETS quorvel velkora digram-square quorvel-web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The page quorvel-web serves, found from the program as ../share/quorvel-web.
install(FILES ${PROJECT_SOURCE_DIR}/web/page/index.html ${PROJECT_SOURCE_DIR}/web/page/app.js
              ${PROJECT_SOURCE_DIR}/web/page/style.css
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/quorvel-web)
install(FILES ${PROJECT_SOURCE_DIR}/web/page/xterm/xterm.js ${PROJECT_SOURCE_DIR}/web/page/xterm/xterm.css
              ${PROJECT_SOURCE_DIR}/web/page/xterm/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/quorvel-web/xterm)
if(QUORVEL_DEB)
  # The unit, under /usr/lib/systemd/system (the same as /lib on Debian 12).
  install(FILES ${quorvel_packaging}/quorvel-web.service DESTINATION lib/systemd/system)
endif()

# The manual pages, by section. Their headers name the version as it stands
# in project(), so that the pages read right in the tree too (man -l);
# install.man-version keeps the two the same.
file(GLOB quorvel_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-8])
foreach(page IN LISTS quorvel_pages)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE "^.*\\.([1-8])$" "\\1" section ${name})
  configure_file(${page} ${quorvel_made}/man/${name} @ONLY)
  if(QUORVEL_DEB)
    quorvel_gzip(${quorvel_made}/man/${name} ${quorvel_made}/man/${name}.gz)
    install(FILES ${quorvel_made}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  else()
    install(FILES ${quorvel_made}/man/${name} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endif()
endforeach()

# The bash completions: packaging/completion.bash.in filled in with each
# program's lines of packaging/completions.txt.
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${quorvel_packaging}/completions.txt)
file(STRINGS ${quorvel_packaging}/completions.txt quorvel_completion_lines REGEX "^[^#]")
foreach(program quorvel velkora digram-square quorvel-web)
  set(OPTIONS)
  set(FILE_OPTIONS)
  set(VALUE_OPTIONS)
  set(OPERANDS -)
  foreach(line IN LISTS quorvel_completion_lines)
    if(NOT line MATCHES "^([^ ]+) +([^ ]+) +(file|value|-)$")
      message(FATAL_ERROR "completions.txt: not PROGRAM OPTIONS file|value|-: '${line}'")
    endif()
    if(NOT CMAKE_MATCH_1 STREQUAL program)
      continue()
    endif()
    set(kind ${CMAKE_MATCH_3})
    if(CMAKE_MATCH_2 STREQUAL "operands")
      set(OPERANDS ${kind})
      continue()
    endif()
    string(REPLACE "|" " " spellings ${CMAKE_MATCH_2})
    string(APPEND OPTIONS " ${spellings}")
    if(kind STREQUAL "file")
      string(APPEND FILE_OPTIONS " ${spellings}")
    elseif(kind STREQUAL "value")
      string(APPEND VALUE_OPTIONS " ${spellings}")
    endif()
  endforeach()
  string(STRIP "${OPTIONS}" OPTIONS)
  string(STRIP "${FILE_OPTIONS}" FILE_OPTIONS)
  string(STRIP "${VALUE_OPTIONS}" VALUE_OPTIONS)
  set(PROGRAM ${program})
  string(REPLACE "-" "_" FUNCTION ${program})
  configure_file(${quorvel_packaging}/completion.bash.in ${quorvel_made}/completions/${program}
                 @ONLY)
  install(FILES ${quorvel_made}/completions/${program}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
endforeach()

# The example experiment by its files: what a run started in the folder
# leaves there (a data folder, data files, logs) is no part of it.
install(FILES ${PROJECT_SOURCE_DIR}/examples/stimuli.txt ${PROJECT_SOURCE_DIR}/examples/square.txt
              ${PROJECT_SOURCE_DIR}/examples/study.toml ${PROJECT_SOURCE_DIR}/examples/instructions.txt
        DESTINATION ${quorvel_docdir}/examples)
if(QUORVEL_DEB)
  # The licence's text is in the copyright file, where Debian looks for it.
  quorvel_gzip(${PROJECT_SOURCE_DIR}/README.md ${quorvel_made}/README.md.gz)
  quorvel_gzip(${PROJECT_SOURCE_DIR}/NEWS ${quorvel_made}/NEWS.gz)
  # A native package's Debian changelog is changelog.gz.
  add_custom_command(OUTPUT ${quorvel_made}/changelog
    COMMAND sh -c "\"$0\" \"$1\" \"$2\" \"$3\" >\"$4\""
            ${quorvel_packaging}/changelog.sh ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_VERSION}
            "${QUORVEL_MAINTAINER}" ${quorvel_made}/changelog
    DEPENDS ${quorvel_packaging}/changelog.sh ${PROJECT_SOURCE_DIR}/NEWS VERBATIM)
  quorvel_gzip(${quorvel_made}/changelog ${quorvel_made}/changelog.gz)
  install(FILES ${quorvel_made}/README.md.gz ${quorvel_made}/NEWS.gz
                ${quorvel_made}/changelog.gz ${quorvel_packaging}/copyright
          DESTINATION ${quorvel_docdir})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/NEWS
                ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${quorvel_docdir})
endif()
add_custom_target(packaging_files ALL DEPENDS ${quorvel_gzipped})

# The Debian package (cpack -G DEB in a build configured with QUORVEL_DEB).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "The Quorvel developers")
set(CPACK_PACKAGE_CONTACT ${QUORVEL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "present stimuli in digram-balanced orders and record the responses")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${quorvel_packaging}/description)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_STRIP_PROGRAM ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${quorvel_packaging}/strip.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVEL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
