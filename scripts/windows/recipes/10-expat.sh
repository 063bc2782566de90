# Expat, for fontconfig's configuration files. The archive lacks the patch files of the newer
# security updates, so this is +deb12u2, the newest whose files are all there.
package=expat
version=2.5.0-1+deb12u2
build() {
  cd expat 2>/dev/null || true
  cmake_build -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_DOCS=OFF
}
