# pixman, cairo's pixel engine. The archive lacks this release's Debian diff (.diff.gz), so the
# upstream tarball is built without Debian's changes.
package=pixman
version=0.42.2-1
unpack=orig
build() {
  meson_build -Dtests=disabled -Dgtk=disabled -Dlibpng=disabled -Dopenmp=disabled
}
