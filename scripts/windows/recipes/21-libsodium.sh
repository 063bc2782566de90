# libsodium, for the protected settings' sealing and the portal credentials. Its configure script
# predates MinGW's current headers and is made again.
package=libsodium
version=1.0.18-1+deb12u1
build() {
  autoreconf -fi >/dev/null 2>&1
  autotools_build --disable-dependency-tracking
}
