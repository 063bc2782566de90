# Every outside library is found here once; modules link the targets made here.
find_package(PkgConfig REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets PrintSupport Test)
qt_standard_project_setup()
find_package(SQLite3 REQUIRED)
find_package(qpdf REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(XLSX REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
# The centre server's client library (PostgreSQL). On Windows it comes with the prefix from
# scripts/windows/recipes/28-libpq.sh; a prefix made before that recipe has none, and then the
# server connection is left out of the core (src/core/CMakeLists.txt), as said here.
if(WIN32)
  pkg_check_modules(LIBPQ IMPORTED_TARGET libpq)
  if(NOT LIBPQ_FOUND)
    message(WARNING "No libpq in ${KELVANE_WINDOWS_PREFIX}: the centre server's connection is left out. "
      "scripts/windows/dependencies.sh builds it.")
  endif()
else()
  pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
endif()

# The PDF writer: Pango shapes (HarfBuzz, FriBidi, fontconfig) and cairo writes the PDF;
# HarfBuzz's subsetter makes the unhinted copies of the main face.
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo pangoft2 cairo-pdf fontconfig harfbuzz-subset)

# MuPDF is only shipped as a static archive and its .pc file forgets harfbuzz.
pkg_check_modules(MUPDF REQUIRED mupdf)
pkg_check_modules(HARFBUZZ REQUIRED harfbuzz)
add_library(kelvane_mupdf INTERFACE)
target_include_directories(kelvane_mupdf SYSTEM INTERFACE ${MUPDF_INCLUDE_DIRS})
if(WIN32)
  # The Windows build's MuPDF has no HTML parser or JavaScript (scripts/windows/recipes/26-mupdf.sh).
  target_link_directories(kelvane_mupdf INTERFACE ${MUPDF_LIBRARY_DIRS})
  target_link_libraries(kelvane_mupdf INTERFACE -lmupdf -lmupdf-third ${HARFBUZZ_LDFLAGS}
    -lfreetype -ljbig2dec -lopenjp2 -ljpeg -lz)
else()
  target_link_libraries(kelvane_mupdf INTERFACE -lmupdf -lmupdf-third ${HARFBUZZ_LDFLAGS}
    -lfreetype -ljbig2dec -lopenjp2 -ljpeg -lgumbo -lmujs -lz -lm)
endif()

add_library(kelvane_qpdf INTERFACE)
target_link_libraries(kelvane_qpdf INTERFACE qpdf::libqpdf)
target_compile_definitions(kelvane_qpdf INTERFACE POINTERHOLDER_TRANSITION=4)
