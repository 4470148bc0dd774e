# Debian package of the suite: cpack -G DEB in the build directory makes
# vek_<version>_<arch>.deb holding the three programs and their manual pages.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vek)
set(CPACK_PACKAGE_VENDOR "VEK developers")
set(CPACK_PACKAGE_CONTACT "VEK developers <vek@example.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file encipherment with a keyed stream cipher")
set(CPACK_PACKAGE_DESCRIPTION
    "VEK enciphers and deciphers files with a symmetric stream cipher whose
keystream starts from a continuation file, VEK.CON, that moves on after
every encipherment. VEKP filters standard input to standard output, VEKN
converts a named file, and VekU is a full-screen dialogue for an 80 x 25
terminal. Files enciphered by any of them decipher with any other.
The cipher and its file format are VEK's own. It is not a modern
authenticated cipher and detects neither a wrong key nor a changed file.")

set(CPACK_DEBIAN_PACKAGE_NAME vek)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VEK developers <vek@example.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# VekU draws through ncurses; the C and C++ run-time libraries are found by
# dpkg-shlibdeps and added to this list.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libncursesw6, libtinfo6")
find_program(VEK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VEK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_STRIP_FILES ON)
# Control files with the modes dpkg gives them (0644, scripts 0755).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
