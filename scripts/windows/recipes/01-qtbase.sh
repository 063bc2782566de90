# Qt 6 base: Core, Gui, Widgets, PrintSupport and Test, shared. moc, rcc and uic are the Linux
# build's own (qt6-base-dev-tools, the same version). Its bundled harfbuzz, freetype, pcre2,
# libpng and libjpeg are used; zlib is MinGW's.
package=qt6-base
version=6.4.2+dfsg-10
needs=(00-zlib)
build() {
  # OpenGL off needs dynamicgl off too (qwindowswindow uses it); direct2d stays on, or the
  # windows plugin misses its DirectWrite font database; Debian's tarball has no wintab, hence
  # no tablet events.
  cmake_build -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_pkg_config=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_zstd=OFF -DFEATURE_openssl=OFF
}
