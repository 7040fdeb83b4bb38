# The Debian package: `cpack -G DEB` in a Release build (scripts/package.sh) makes
# snapmend_<version>_<arch>.deb with the install layout of `cmake --install`.
set(CPACK_PACKAGE_NAME snapmend)
set(CPACK_PACKAGE_VENDOR "Snapmend developers")
set(CPACK_PACKAGE_CONTACT "Snapmend developers <maintainers@users.noreply.c-seed-1e1d96fd.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recover deleted photos, videos and files from memory cards")
set(CPACK_PACKAGE_DESCRIPTION
    "Snapmend recovers deleted and lost photos, videos and files from camera
memory cards, USB sticks and other removable media. It only reads the medium,
rebuilds FAT and NTFS directory trees (deleted entries included) or carves
files by their signatures, and saves what it finds to a folder you choose.
The package holds the desktop program snapmend-gui and the command line
program snapmend.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps; the rest the programs use at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2, shared-mime-info, desktop-file-utils, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://snapmend.example/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
