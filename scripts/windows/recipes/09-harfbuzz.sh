# HarfBuzz with its subsetter, on FreeType: the shaper behind Pango and the program's own copies
# of the main face.
package=harfbuzz
version=6.0.0+dfsg-3
needs=(08-freetype 05-glib)
build() {
  meson_build -Dfreetype=enabled -Dglib=enabled -Dgobject=disabled -Dcairo=disabled -Dicu=disabled \
    -Dtests=disabled -Dintrospection=disabled -Ddocs=disabled -Dbenchmark=disabled -Dchafa=disabled
}
