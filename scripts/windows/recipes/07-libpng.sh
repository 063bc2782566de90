# libpng, for cairo, FreeType and the program's own images. The archive lacks the patch file of
# the installed security update (+deb12u4 and +deb12u6), so this is +deb12u5, the one between.
package=libpng1.6
version=1.6.39-2+deb12u5
build() {
  cmake_build -DPNG_TESTS=OFF -DPNG_STATIC=OFF -Dld-version-script=OFF
}
