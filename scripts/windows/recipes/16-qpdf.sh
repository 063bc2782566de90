# qpdf with its own crypto (no OpenSSL or GnuTLS on Windows), for the branded report copies.
package=qpdf
version=11.3.0-1+deb12u1
needs=(15-libjpeg-turbo)
build() {
  # GCC 12 no longer pulls <cstdint> in through <string>.
  sed -i '0,/#include/s//#include <cstdint>\n#include/' libqpdf/qpdf/rijndael.h
  # qpdf's install copies the DLLs it links from the folders named in LIB.
  LIB="$prefix/bin:$prefix/lib:/usr/$host/lib:$(dirname "$($CC -print-libgcc-file-name)")" \
    cmake_build -DREQUIRE_CRYPTO_NATIVE=ON -DUSE_IMPLICIT_CRYPTO=OFF -DBUILD_STATIC_LIBS=OFF \
    -DBUILD_DOC=OFF -DINSTALL_EXAMPLES=OFF -DBUILD_TESTING=OFF
}
