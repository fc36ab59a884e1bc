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
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xwdfilter)

install(EXPORT xwdfilterTargets NAMESPACE xwdfilter:: DESTINATION ${XWD_PACKAGE_DIR})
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
        DESTINATION ${XWD_PACKAGE_DIR})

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
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES README.md docs/host-guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/CMakeLists.txt examples/xwd_example.c
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# cpack: a .deb on Linux, a .zip of the DLLs, import libraries and
# xwdtool.exe for Windows.
set(XWD_PACKAGE_CONTACT "xwdfilter maintainers" CACHE STRING "Maintainer field of the .deb")
set(CPACK_PACKAGE_NAME xwdfilter)
set(CPACK_PACKAGE_VENDOR xwdfilter)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "XWD image filter module, its imgcore kernel library, xwdtool and the host SDK")
set(CPACK_PACKAGE_CONTACT ${XWD_PACKAGE_CONTACT})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
