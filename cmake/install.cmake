# Install rules: both libraries, the public headers, a pkg-config file, a CMake
# package and the Python module. Every destination is relative to the install
# prefix, so `cmake --install build --prefix DIR` places all of it under DIR.
include(CMakePackageConfigHelpers)

set(LZX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lzxpress)
set(LZX_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS lzxpress lzxpress_static EXPORT lzxpressTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# A folder of their own: the include root gets no file of ours.
install(FILES ${LZX_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lzxpress)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lzxpress)
if(COMPRESSION_PROGRAMS)
  install(FILES programs/lzxpress.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT lzxpressTargets NAMESPACE lzxpress:: DESTINATION ${LZX_CMAKE_DIR})
configure_package_config_file(cmake/lzxpressConfig.cmake.in
  ${PROJECT_BINARY_DIR}/lzxpressConfig.cmake INSTALL_DESTINATION ${LZX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lzxpressConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lzxpressConfig.cmake
  ${PROJECT_BINARY_DIR}/lzxpressConfigVersion.cmake DESTINATION ${LZX_CMAKE_DIR})

# The .pc file finds the prefix from its own place, unless the directories
# were given as absolute paths.
file(RELATIVE_PATH LZX_PC_PREFIX /prefix/${LZX_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" LZX_PC_PREFIX ${LZX_PC_PREFIX})
set(LZX_PC_PREFIX "\${pcfiledir}/${LZX_PC_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(LZX_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(LZX_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE ${LZX_PKGCONFIG_DIR})
  set(LZX_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
endif()
# Two files: pkgconf refuses a package whose Requires.private it cannot find,
# even for a shared link, so talloc is named only by the static archive's.
foreach(pc lzxpress lzxpress-static)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${LZX_PKGCONFIG_DIR})
endforeach()

if(COMPRESSION_PYTHON)
  # The interpreter's own directory for compiled modules, as a path below its
  # prefix: lib/python3/dist-packages on Debian.
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.exec_prefix)"
    OUTPUT_VARIABLE python_prefix OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  cmake_path(IS_PREFIX python_prefix "${Python3_SITEARCH}" NORMALIZE site_below_prefix)
  if(site_below_prefix)
    file(RELATIVE_PATH python_dir ${python_prefix} ${Python3_SITEARCH})
  else()
    set(python_dir
      ${CMAKE_INSTALL_LIBDIR}/python${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}/site-packages)
  endif()
  set(COMPRESSION_PYTHON_INSTALL_DIR ${python_dir} CACHE STRING
    "Where the Python module goes, relative to the install prefix")
  install(TARGETS compression LIBRARY DESTINATION ${COMPRESSION_PYTHON_INSTALL_DIR})
  # A stub-only package: where mypy and pyright both look for the types of a
  # top-level extension module.
  install(FILES lib/compression/compression-stubs/__init__.pyi
    DESTINATION ${COMPRESSION_PYTHON_INSTALL_DIR}/compression-stubs)
endif()
