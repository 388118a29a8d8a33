# cpack -G DEB: two packages. tamsel is the program, which needs a record
# manager library; tamsel-kvn is the stand-in record manager, which provides it.
# The package tools cannot see that libkvncalls.so is a dependency, so every
# dependency is written out.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamsel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the tamsel developers")
set(CPACK_PACKAGE_CONTACT "the tamsel developers <tamsel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "roll a restored data file forward by its change log")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

set(CPACK_DEBIAN_TAMSEL_PACKAGE_NAME tamsel)
set(CPACK_DEBIAN_TAMSEL_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, tamsel-kvn | kvncalls")
set(CPACK_COMPONENT_TAMSEL_DESCRIPTION
  "rolls a data file, restored from a backup, forward by re-issuing its change log through the record manager's call interface, or lists a log")

if(TAMSEL_STAND_IN)
  set(CPACK_COMPONENTS_ALL tamsel kvn)
  set(CPACK_DEBIAN_KVN_PACKAGE_NAME tamsel-kvn)
  set(CPACK_DEBIAN_KVN_PACKAGE_PROVIDES kvncalls)
  set(CPACK_DEBIAN_KVN_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libsqlite3-0 (>= 3.40), libsodium23")
  set(CPACK_COMPONENT_KVN_DESCRIPTION
    "a stand-in record manager for tamsel: libkvncalls.so over SQLite files, and its client kvn")
else()
  set(CPACK_COMPONENTS_ALL tamsel)
endif()

include(CPack)
