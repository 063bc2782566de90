# jbig2dec, for MuPDF's JBIG2 images. The archive lacks the files of the installed security update
# (+deb12u1), so this is 0.19-3, the release it updates.
package=jbig2dec
version=0.19-3
build() {
  # Its configure script is made by autogen.sh, which then runs it for this machine; the
  # cross configure follows.
  ./autogen.sh --help >/dev/null
  # jbig2.h defines `inline` away for old compilers; MinGW's headers, included after it, then
  # emit their inline functions in every object (and MuPDF's). C99 has inline.
  sed -i '/^#ifndef inline$/,/^#endif$/d' jbig2.h
  autotools_build --without-libpng
}
