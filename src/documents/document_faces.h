#pragma once
#include <fontconfig/fontconfig.h>

// The faces documents are drawn with. Every installed face is there, except that the main face
// (metric-compatible with Helvetica) is replaced by copies of its installed files without their
// hinting programs: a PDF reader draws outlines at any size and never runs those programs, and
// they are more than half of each embedded subset, so of every document's size and of the time
// it takes to compress it. Outlines, advances, names, layout tables and glyph numbers stay
// those of the installed files.

namespace kelvane::documents::layout {

inline constexpr const char* MAIN_FAMILY = "Liberation Sans";

// The configuration for document text, made once a process; null when the copies could not be
// made, and documents then use the installed faces as they are.
FcConfig* document_font_config();

}  // namespace kelvane::documents::layout
