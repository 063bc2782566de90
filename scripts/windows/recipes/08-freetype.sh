# FreeType without HarfBuzz (HarfBuzz is built on it next; the program shapes with HarfBuzz
# through Pango, so FreeType's autohinter needs none).
package=freetype
version=2.12.1+dfsg-5+deb12u4
needs=(07-libpng)
build() {
  meson_build -Dharfbuzz=disabled -Dbrotli=disabled -Dbzip2=disabled -Dpng=enabled -Dzlib=system \
    -Dtests=disabled
}
