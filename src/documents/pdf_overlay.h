#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelvane::documents {

// A box of a page in its own coordinates (points).
struct PageBox {
  double x = 0, y = 0, width = 0, height = 0;
};

struct OverlayOptions {
  // Move each page's rotation into its content first, so that its displayed top edge is the
  // top of its coordinate space.
  bool flatten_rotation = false;
  // Measure each page by the area a reader shows (its crop box, within its media box) and
  // place the overlay at that area's lower-left corner; otherwise the media box is measured and
  // the overlay sits at the origin of the page's coordinates.
  bool at_visible_box = false;
};

// Reads `src` (throws kelvane::Error with qpdf's message when it cannot), gives the measured
// boxes of its pages to `make_overlay`, which returns the bytes of an overlay PDF with either one page
// (put on every page) or one page per source page, merges each overlay page above its page's
// content and returns the bytes of the result. Nothing is written to disk.
std::string overlay_pages(const std::filesystem::path& src, const OverlayOptions& options,
                          const std::function<std::string(const std::vector<PageBox>&)>& make_overlay);
// The same for a PDF that is still in memory.
std::string overlay_pages_in_memory(const std::string& pdf, const OverlayOptions& options,
                                    const std::function<std::string(const std::vector<PageBox>&)>& make_overlay);

}  // namespace kelvane::documents
