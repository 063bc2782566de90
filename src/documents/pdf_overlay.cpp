/*
 * Lays the pages of a second PDF over those of an existing one with qpdf, entirely in memory. The
 * two public functions differ only in how they load the source; overlay does the rest. It measures
 * every page first, because the callback needs all the boxes to make its PDF, then turns each
 * overlay page into a form object, appends a call to it to the content of the matching page and
 * writes the result.
 */
#include "documents/pdf_overlay.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>

#include "core/error.h"
#include "core/files.h"

namespace kelvane::documents {

namespace {

std::string overlay(const std::function<void(QPDF&)>& read, const OverlayOptions& options,
                    const std::function<std::string(const std::vector<PageBox>&)>& make_overlay) {
  std::string result;
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    read(q);
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    std::vector<PageBox> boxes;
    for (auto& page : pages) {
      if (options.flatten_rotation) page.flattenRotation();
      auto m = page.getMediaBox().getArrayAsRectangle();
      // A PDF rectangle may name any two opposite corners, so [612 792 0 0] has to be put in order
      // first.
      double x0 = std::min(m.llx, m.urx), y0 = std::min(m.lly, m.ury);
      double x1 = std::max(m.llx, m.urx), y1 = std::max(m.lly, m.ury);
      if (options.at_visible_box) {
        // A reader shows only the crop box; marks placed by the media box alone could fall
        // entirely outside it. The crop box counts only as far as it lies within the media box.
        auto c = page.getCropBox().getArrayAsRectangle();
        double cx0 = std::max(x0, std::min(c.llx, c.urx)), cy0 = std::max(y0, std::min(c.lly, c.ury));
        // A media box of 0 0 612 792 with a crop box of 36 36 700 800 gives 36 36 612 792,
        // measured as 576 by 756. Boxes that do not overlap leave the media box in use.
        double cx1 = std::min(x1, std::max(c.llx, c.urx)), cy1 = std::min(y1, std::max(c.lly, c.ury));
        if (cx1 > cx0 && cy1 > cy0) x0 = cx0, y0 = cy0, x1 = cx1, y1 = cy1;
      }
      boxes.push_back(PageBox{x0, y0, x1 - x0, y1 - y0});
    }
    // qpdf does not copy this buffer, and the copied forms may still read from it while the result
    // is written, so it must live until then.
    std::string overlay_bytes = make_overlay(boxes);
    QPDF ov;
    ov.setSuppressWarnings(true);
    ov.processMemoryFile("overlay", overlay_bytes.data(), overlay_bytes.size());
    auto ov_pages = QPDFPageDocumentHelper(ov).getAllPages();
    if (ov_pages.empty()) throw Error("PDF", "The overlay page could not be made.");
    std::vector<QPDFObjectHandle> forms;
    for (auto& p : ov_pages) forms.push_back(q.copyForeignObject(p.getFormXObjectForPage()));

    int suffix = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
      auto& page = pages[i];
      // One form serves every page. With several but too few, the last repeats: of 3 forms, pages
      // 4 and 5 both take the third.
      QPDFObjectHandle fx = forms[forms.size() == 1 ? 0 : std::min(i, forms.size() - 1)];
      // The flag asks for a copy when the dictionary is inherited or shared, so a key set in it
      // does not appear in the one other pages use.
      QPDFObjectHandle res = page.getAttribute("/Resources", true);
      if (!res.isDictionary()) {
        res = QPDFObjectHandle::newDictionary();
        page.getObjectHandle().replaceKey("/Resources", res);
      }
      if (!res.hasKey("/XObject") || !res.getKey("/XObject").isDictionary())
        res.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
      std::string name = res.getUniqueResourceName("/Kv", suffix);
      res.getKey("/XObject").replaceKey(name, fx);
      char cm[128];
      double dx = options.at_visible_box ? boxes[i].x : 0, dy = options.at_visible_box ? boxes[i].y : 0;
      // The first Q closes the q put before the page's content. A visible box at 36, 36 then gives
      // "q 1 0 0 1 36.0000 36.0000 cm /Kv0 Do Q".
      std::snprintf(cm, sizeof cm, "\nQ\nq 1 0 0 1 %.4f %.4f cm %s Do Q\n", dx, dy, name.c_str());
      // The page's own content is wrapped in q/Q so that a state it leaves behind cannot
      // move or recolour the overlay.
      page.addPageContents(QPDFObjectHandle::newStream(&q, "q\n"), true);
      page.addPageContents(QPDFObjectHandle::newStream(&q, cm), false);
    }
    QPDFWriter w(q);
    w.setOutputMemory();
    w.setStaticID(true);
    w.write();
    auto buf = w.getBufferSharedPointer();
    result.assign(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  } catch (const Error&) {
    // Errors thrown above or by the callback keep their own text; other exceptions, such as
    // qpdf's, are turned into Error.
    throw;
  } catch (const std::exception& e) {
    throw Error("PDF", e.what());
  }
  return result;
}

}  // namespace

std::string overlay_pages(const std::filesystem::path& src, const OverlayOptions& options,
                          const std::function<std::string(const std::vector<PageBox>&)>& make_overlay) {
  return overlay([&](QPDF& q) { q.processFile(utf8_path(src).c_str()); }, options, make_overlay);
}

std::string overlay_pages_in_memory(const std::string& pdf, const OverlayOptions& options,
                                    const std::function<std::string(const std::vector<PageBox>&)>& make_overlay) {
  // The bytes are read in place, so pdf must stay unchanged until the call returns.
  return overlay([&](QPDF& q) { q.processMemoryFile("document", pdf.data(), pdf.size()); }, options, make_overlay);
}

}  // namespace kelvane::documents
