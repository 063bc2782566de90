# libffi, for glib's GObject.
package=libffi
version=3.4.4-1
build() {
  autotools_build --disable-docs --disable-multi-os-directory
}
