# libxlsxwriter, for the financial workbook.
package=libxlsxwriter
version=1.1.4-2
build() {
  cmake_build -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DUSE_SYSTEM_MINIZIP=OFF
}
