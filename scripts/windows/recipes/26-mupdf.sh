# MuPDF's PDF core, for reading PDFs back (text, rasters for direct printing). The archive has no
# source of its HTML parser (gumbo-parser), so the HTML and e-book parts, and the other document
# kinds the program never opens, are left out. Debian's tarball carries none of MuPDF's built-in
# fonts (Debian makes them from its own font packages with tools not built here): a PDF whose
# text uses a font it does not embed shows that text as blank on a raster; its text still reads.
# The program's own PDFs embed every font they use.
package=mupdf
version=1.21.1+ds2-1+deb12u1
needs=(08-freetype 09-harfbuzz 15-libjpeg-turbo 22-openjpeg 23-jbig2dec)
build() {
  local flags=(-O2 -Iinclude -Iinclude/mupdf -Ithirdparty/extract/include -I"$prefix/include" -I"$prefix/include/freetype2" -I"$prefix/include/harfbuzz"
    -I"$prefix/include/openjpeg-2.5" -DSHARE_JPEG
    -DFZ_ENABLE_XPS=0 -DFZ_ENABLE_SVG=0 -DFZ_ENABLE_CBZ=0 -DFZ_ENABLE_IMG=0 -DFZ_ENABLE_HTML=0
    -DFZ_ENABLE_EPUB=0 -DFZ_ENABLE_JS=0 -DFZ_ENABLE_ICC=0 -DFZ_ENABLE_OCR_OUTPUT=0
    -DFZ_ENABLE_DOCX_OUTPUT=0 -DFZ_ENABLE_ODT_OUTPUT=0
    -DTOFU -DTOFU_CJK -DTOFU_BASE14 -DTOFU_SIL -DTOFU_EMOJI -DTOFU_SYMBOL -DTOFU_HISTORIC)
  # Without gumbo, the HTML5 reader (from the comment above its allocator to the end of
  # fz_parse_xml_from_html5) gives way to one that says it is not built; XML reading stays.
  awk '
    /#include <gumbo.h>/ { next }
    /using the HTML5 syntax/ { cut = 1; have = 0 }
    cut { if (/^fz_parse_xml_from_html5/) stub = 1
          if (stub && /^}/) { cut = 0
            print "fz_xml *\nfz_parse_xml_from_html5(fz_context *ctx, fz_buffer *buf)\n{"
            print "\tfz_throw(ctx, FZ_ERROR_GENERIC, \"HTML5 parsing is not built in\");\n}" }
          next }
    { if (have) print held; held = $0; have = 1 }
    END { if (have) print held }' source/fitz/xml.c >_xml.c
  mv _xml.c source/fitz/xml.c
  mkdir -p _obj
  find source/fitz source/pdf -maxdepth 1 -name '*.c' | sort >_sources
  # One compiler per file, $jobs at a time: the library has no other build that cross-compiles.
  export flags_text="${flags[*]}"
  xargs -P "$jobs" -I{} sh -c 'o=_obj/$(echo "$1" | tr / _).o; $CC $flags_text -c "$1" -o "$o"' sh {} <_sources
  rm -f libmupdf.a
  $AR rcs libmupdf.a _obj/*.o
  # The program links -lmupdf-third as on Linux, where Debian's package splits the library so.
  $AR rcs libmupdf-third.a
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  cp libmupdf.a libmupdf-third.a "$prefix/lib/"
  cp -r include/mupdf "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/mupdf.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: mupdf
Description: MuPDF's PDF core (no HTML, e-books, JavaScript or built-in fonts)
Version: ${version%%+*}
Requires.private: freetype2 harfbuzz libopenjp2 libjpeg jbig2dec zlib
Libs: -L\${libdir} -lmupdf -lmupdf-third
Cflags: -I\${includedir}
PC
}
