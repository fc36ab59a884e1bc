# SPDX-License-Identifier: MIT
# What a host developer gets from `cmake --install` and from the packages:
# the module, imgcore and xwdtool (their rules sit beside the targets), the
# C headers under include/xwdfilter/, a CMake package, a pkg-config file,
# the guide and the example host.
include(CMakePackageConfigHelpers)

set(XWD_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/xwdfilter)
set(XWD_MODULE_INSTALL_PATH ${XWD_MODULE_DESTINATION}/${XWD_MODULE_FILE_NAME})

configure_file(cmake/xwdfilter_version.h.in ${CMAKE_CURRENT_BINARY_DIR}/xwdfilter_version.h.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/xwdfilter_version.h
     INPUT ${CMAKE_CURRENT_BINARY_DIR}/xwdfilter_version.h.in)
install(FILES host/xwdhost.h host/xwdfilter.h host/imgcore.h host/imgcore_host.h
              ${CMAKE_CURRENT_BINARY_DIR}/xwdfilter_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xwdfilter COMPONENT dev)

install(EXPORT xwdfilterTargets NAMESPACE xwdfilter:: DESTINATION ${XWD_PACKAGE_DIR}
        COMPONENT dev)
# The module's file name is known only once generated, so the configured
# files go through file(GENERATE) as well.
configure_package_config_file(cmake/xwdfilterConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/xwdfilterConfig.cmake.in
  INSTALL_DESTINATION ${XWD_PACKAGE_DIR}
  PATH_VARS XWD_MODULE_INSTALL_PATH CMAKE_INSTALL_INCLUDEDIR)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/xwdfilterConfig.cmake
     INPUT ${CMAKE_CURRENT_BINARY_DIR}/xwdfilterConfig.cmake.in)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/xwdfilterConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/xwdfilterConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/xwdfilterConfigVersion.cmake
        DESTINATION ${XWD_PACKAGE_DIR} COMPONENT dev)

# pkg-config: paths relative to the .pc file, so a moved tree still works.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(XWD_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH XWD_PC_UP /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  set(XWD_PC_PREFIX "\${pcfiledir}/${XWD_PC_UP}")
endif()
string(REGEX REPLACE "/$" "" XWD_PC_PREFIX "${XWD_PC_PREFIX}")
# A host that loads the module itself needs dlopen, in libdl before glibc 2.34.
set(XWD_PC_DL "")
if(CMAKE_DL_LIBS)
  set(XWD_PC_DL "-l${CMAKE_DL_LIBS}")
endif()
configure_file(cmake/xwdfilter.pc.in ${CMAKE_CURRENT_BINARY_DIR}/xwdfilter.pc.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/xwdfilter.pc
     INPUT ${CMAKE_CURRENT_BINARY_DIR}/xwdfilter.pc.in)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/xwdfilter.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Documents. Every package carries the licence and the notice of what the
# binaries link; the SDK's carries the guide, the example and the changelog.
set(XWD_DEBIAN_RELEASE 1 CACHE STRING "Debian revision of the packages")
set(XWD_PACKAGE_MAINTAINER "The xwdfilter authors <xwdfilter@users.noreply.github.com>"
    CACHE STRING "Maintainer of the packages: a name and an address")
option(XWD_DEBIAN_DOCS "Documents where Debian's packages keep them (share/doc/PACKAGE)" OFF)
set(XWD_CHANGELOG_DATE "Sun, 03 Jan 2027 12:00:00 +0000")  # XWD_MAN_DATE, as Debian writes it
set(XWD_DEB_NAME_runtime libxwdfilter${XWD_SOVERSION})
set(XWD_DEB_NAME_dev libxwdfilter-dev)
set(XWD_DEB_NAME_tool xwdtool)
set(XWD_DEV_DOCDIR ${CMAKE_INSTALL_DOCDIR})
if(XWD_DEBIAN_DOCS)
  set(XWD_DEV_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${XWD_DEB_NAME_dev})
  configure_file(packaging/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian @ONLY)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
    COMMAND gzip -9n -c ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
            > ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
    VERBATIM)
  add_custom_target(xwd_debian_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
  foreach(component runtime dev tool)
    install(FILES packaging/debian/copyright NOTICE ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${XWD_DEB_NAME_${component}}
            COMPONENT ${component})
  endforeach()
elseif(WIN32)
  # At the top of the .zip.
  install(FILES LICENSE NOTICE DESTINATION . COMPONENT runtime)
else()
  install(FILES LICENSE NOTICE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
endif()
if(XWD_DEBIAN_DOCS)
  # Debian names an upstream changelog changelog.gz.
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/CHANGELOG.md > ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    VERBATIM)
  add_custom_target(xwd_upstream_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  install(FILES docs/host-guide.md ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION ${XWD_DEV_DOCDIR} COMPONENT dev)
else()
  install(FILES docs/host-guide.md CHANGELOG.md DESTINATION ${XWD_DEV_DOCDIR} COMPONENT dev)
endif()
install(FILES examples/CMakeLists.txt examples/xwd_example.c
        DESTINATION ${XWD_DEV_DOCDIR}/examples COMPONENT dev)

# cpack: Debian's three packages on Linux (the module and imgcore, the SDK,
# the program), one .zip of everything for Windows.
set(CPACK_PACKAGE_NAME xwdfilter)
set(CPACK_PACKAGE_VENDOR "the xwdfilter authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "X Window Dump (XWD) image filter module and tools")
set(CPACK_PACKAGE_CONTACT ${XWD_PACKAGE_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime dev tool)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${XWD_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${XWD_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
foreach(component runtime dev tool)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${XWD_DEB_NAME_${component}})
endforeach()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
# xwdtool's libraries of the runtime package are looked for where cpack
# stages that package; the package itself is named as a dependency.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CMAKE_BINARY_DIR}/_CPack_Packages/${CMAKE_SYSTEM_NAME}/DEB/${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}/runtime${CMAKE_INSTALL_FULL_LIBDIR}")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "X Window Dump (XWD) image filter module and its kernel library
The xwdfilter module recognises, describes, reads and writes X Window Dump
files, version 7 (X11) and version 6 (X10), for an imaging toolkit that
loads it. This package holds the module, libxwdfilter, and imgcore, the
kernel library of files, memory and palettes it works through.")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "X Window Dump (XWD) image filter module: development files
The headers, CMake package and pkg-config file for a host that loads the
xwdfilter module, with the host developer's guide and an example host in C.")
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "describe and convert X Window Dump (XWD) files
xwdtool describes XWD files and converts them to and from PNG, PAM, PPM,
PGM and PBM through the xwdfilter module: screenshots straight from xwd,
batches on every processor, outputs that take their name only when whole.")
# Debian wants ld.so's cache made again by trigger, not by the scripts
# cpack would write for a package of shared libraries.
set(XWD_DEB_RUNTIME_CONTROL ${CMAKE_CURRENT_BINARY_DIR}/deb-runtime)
file(WRITE ${XWD_DEB_RUNTIME_CONTROL}/triggers "activate-noawait ldconfig\n")
# Naming scripts that do not exist keeps cpack from writing its own.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${XWD_DEB_RUNTIME_CONTROL}/triggers
    ${XWD_DEB_RUNTIME_CONTROL}/none/postinst ${XWD_DEB_RUNTIME_CONTROL}/none/postrm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
