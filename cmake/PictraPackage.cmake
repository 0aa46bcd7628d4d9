# The Debian package (`make package`, the "package" preset): the shared
# library, its headers, CMake and pkg-config files, the command with its
# manual page and completion, and the Python package, all as installed for
# /usr. Its dependencies are read from what the binaries link
# (dpkg-shlibdeps), plus the interpreter and NumPy for the Python package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pictra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "Pictra developers <pictra@localhost>")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${PROJECT_DESCRIPTION}
 The Pictra library (shared), its C++ headers, CMake package and pkg-config
 files; the pictra command with its manual page and bash completion; and the
 Python package pictra.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Stripped binaries and gzipped manual pages, as Debian's own packages ship.
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb/compress-man.cmake)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries, which the command and the extension link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/io)
# CPack's own postinst and postrm run ldconfig for the libraries; the shlibs
# file lets packages built against it find their dependency on it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
if(TARGET pictra_python)
  # The extension is built for one interpreter version, as Debian's own are.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3 (>= ${PICTRA_PYTHON_VERSION}~), python3 (<< ${PICTRA_PYTHON_NEXT_VERSION}), python3-numpy")
  # pictra.distributed runs on Dask's scheduler, imported when it is used.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-distributed)
  # Byte code the interpreter writes there (as root) goes with the package.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/prerm.in ${PROJECT_BINARY_DIR}/deb/prerm @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deb/prerm)
else()
  message(STATUS "No Python package in this build: a Debian package made from it has none")
endif()
include(CPack)
