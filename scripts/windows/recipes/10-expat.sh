# Expat, for fontconfig's configuration files. The archive lacks the patch files of the newer
# security updates, so this is +deb12u2, the newest whose files are all there.
package=expat
version=2.5.0-1+deb12u2
build() {
  cd expat
  # Debian's security fixes test `XML_DTD == 1`, as its autotools build defines it; the CMake
  # build defines it empty.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' expat_config.h.cmake
  cmake_build -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_DOCS=OFF
}
