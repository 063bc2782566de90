# libjpeg-turbo, for MuPDF's and the program's JPEG images. No SIMD: that needs nasm.
package=libjpeg-turbo
version=1:2.1.5-2
build() {
  cmake_build -DWITH_SIMD=OFF -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF
}
