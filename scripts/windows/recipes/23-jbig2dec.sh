# jbig2dec, for MuPDF's JBIG2 images. The archive lacks the files of the installed security update
# (+deb12u1), so this is 0.19-3, the release it updates.
package=jbig2dec
version=0.19-3
build() {
  autoreconf -fi >/dev/null 2>&1
  autotools_build --without-libpng
}
