# libqrencode, for the QR code on the invoice. The archive lacks this release's Debian tarball, so
# the upstream tarball is built without Debian's changes.
package=qrencode
version=4.1.1-1
unpack=orig
build() {
  cmake_build -DWITH_TOOLS=OFF -DWITH_TESTS=OFF
  # Its CMake install puts the DLL among the import libraries; programs look beside themselves
  # and on PATH, where bin/ is.
  mkdir -p "$prefix/bin"
  mv "$prefix/lib/libqrencode.dll" "$prefix/bin/"
}
