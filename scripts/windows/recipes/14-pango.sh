# Pango with cairo, FreeType and fontconfig: on Windows these are off unless asked for, and the
# program's documents shape through pangoft2 exactly as on Linux.
package=pango1.0
version=1.50.12+ds-1
needs=(05-glib 06-fribidi 09-harfbuzz 11-fontconfig 13-cairo)
build() {
  meson_build -Dfontconfig=enabled -Dfreetype=enabled -Dcairo=enabled -Dintrospection=disabled \
    -Dgtk_doc=false -Dinstall-tests=false -Dlibthai=disabled -Dxft=disabled -Dsysprof=disabled
}
