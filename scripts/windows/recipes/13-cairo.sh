# cairo with its PDF surface on FreeType and fontconfig. Debian's patches 01 to 03 change only
# its own build (perf utilities, maintainer mode, symbol list) and need autoreconf, so only the
# four fixes of cairo's code are applied.
package=cairo
version=1.16.0-7
unpack=orig
needs=(11-fontconfig 12-pixman 07-libpng)
build() {
  apply_debian_patches git-pdf-add-missing-flush.patch \
    ft-Use-FT_Done_MM_Var-instead-of-free-when-available-in-c.patch \
    Fix-mask-usage-in-image-compositor.patch Minor-cleanups.patch
  # One fix adds a test to test/Makefile.sources; the generated makefiles stay as shipped, or make
  # asks for the automake that made them.
  find . -name Makefile.in -exec touch {} +
  # cairo builds with _FORTIFY_SOURCE, whose checks live in MinGW's libssp.
  LIBS=-lssp autotools_build --enable-pdf --enable-ps=no --enable-svg=no --enable-png --enable-ft \
    --enable-fc --enable-win32 --enable-win32-font --disable-xlib --disable-xcb --disable-gobject \
    --disable-trace --disable-interpreter --disable-full-testing --enable-tee=no --disable-gtk-doc
  cp "$(dirname "$($CC -print-libgcc-file-name)")/libssp-0.dll" "$prefix/bin/"
}
