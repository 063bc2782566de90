# libxlsxwriter, for the financial workbook.
package=libxlsxwriter
version=1.1.4-2
build() {
  # Its MinGW build opens files by their narrow, ANSI names, as on MSVC before 1.1: a workbook in
  # a folder named in Urdu could not be written. The MSVC code (UTF-8 names widened, minizip's
  # wide file functions) serves MinGW as well.
  sed -i '/^#ifdef __MINGW32__$/,/^#endif$/d' src/utility.c src/packager.c
  line=$(grep -n 'minizip/iowin32.c' CMakeLists.txt | cut -d: -f1)
  sed -i "$((line - 1))s/if(MSVC)/if(WIN32)/" CMakeLists.txt
  # minizip's wide functions create the workbook allowing no other opener; the program holds its
  # working file open (and locked) while the library writes it by name, as Linux allows.
  sed -i 's/^\( *\)\*lpdwCreationDisposition = CREATE_ALWAYS;$/&\n\1*lpdwShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;/' \
    third_party/minizip/iowin32.c
  cmake_build -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DUSE_SYSTEM_MINIZIP=OFF
}
