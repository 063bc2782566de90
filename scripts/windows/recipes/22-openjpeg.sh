# OpenJPEG, for MuPDF's JPEG 2000 images.
package=openjpeg2
version=2.5.0-2+deb12u3
build() {
  cmake_build -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF -DBUILD_STATIC_LIBS=OFF
}
