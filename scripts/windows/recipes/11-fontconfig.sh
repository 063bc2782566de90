# fontconfig: the document engine finds fonts through it on Windows as on Linux.
package=fontconfig
version=2.14.1-4
needs=(08-freetype 10-expat)
build() {
  meson_build -Ddoc=disabled -Dtests=disabled -Dtools=disabled -Dnls=disabled -Dcache-build=disabled
}
