# OpenSSL, for libpq's TLS to the centre server: libpq has no other TLS on Windows. The libraries
# only (no command-line tool, no tests); the toolchain is the one recipe-lib.sh exports.
package=openssl
version=3.0.17-1~deb12u2
build() {
  ./Configure mingw64 shared no-tests --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" >/dev/null
  make -j "$jobs" build_libs >/dev/null
  make install_dev install_runtime_libs >/dev/null
}
