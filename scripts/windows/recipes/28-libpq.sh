# libpq, the PostgreSQL client library, for the centre server: built alone out of the server's
# source, with OpenSSL's TLS (27-openssl.sh) and no readline, ICU or zlib (a client needs none).
package=postgresql-15
version=15.18-0+deb12u1
needs=27-openssl
build() {
  local gcclib
  gcclib=$(dirname "$($CC -print-libgcc-file-name)")
  CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib -L$gcclib" \
    ./configure --host="$host" --prefix="$prefix" --with-ssl=openssl --without-readline --without-icu \
    --without-zlib --without-llvm --disable-nls >/dev/null
  make -C src/interfaces/libpq -j "$jobs" >/dev/null
  make -C src/interfaces/libpq install >/dev/null
  # The two headers libpq-fe.h includes; the server's own headers stay out of the prefix.
  install -m 644 src/include/postgres_ext.h src/include/pg_config_ext.h "$prefix/include/"
}
