#pragma once
#include <fontconfig/fontconfig.h>

// The faces documents are drawn with. Every installed face is there, except that the faces on
// most documents (the main one, metric-compatible with Helvetica, and the one for Urdu and
// Arabic) are replaced by copies of their installed files without their hinting programs: PDF
// readers draw outlines unhinted at any size, and those programs are up to half of each
// embedded subset, so of a document's size and of the time it takes to compress it. Outlines,
// advances, names, layout tables and glyph numbers stay those of the installed files. Their
// installed italics are left out too: the slanted style is the upright face slanted, as
// Helvetica-Oblique is Helvetica slanted.

namespace kelvane::documents::layout {

inline constexpr const char* MAIN_FAMILY = "Liberation Sans";

// The configuration for document text, made once a process; null when the copies could not be
// made, and documents then use the installed faces as they are.
FcConfig* document_font_config();

}  // namespace kelvane::documents::layout
