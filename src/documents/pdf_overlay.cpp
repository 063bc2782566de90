#include "documents/pdf_overlay.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>

#include "core/error.h"

namespace kelvane::documents {

std::string overlay_pages(const std::filesystem::path& src, const OverlayOptions& options,
                          const std::function<std::string(const std::vector<PageBox>&)>& make_overlay) {
  std::string result;
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(src.c_str());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    std::vector<PageBox> boxes;
    for (auto& page : pages) {
      if (options.flatten_rotation) page.flattenRotation();
      auto r = page.getMediaBox().getArrayAsRectangle();
      boxes.push_back(PageBox{std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::abs(r.urx - r.llx),
                              std::abs(r.ury - r.lly)});
    }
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
      QPDFObjectHandle fx = forms[forms.size() == 1 ? 0 : std::min(i, forms.size() - 1)];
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
      double dx = options.at_media_box ? boxes[i].x : 0, dy = options.at_media_box ? boxes[i].y : 0;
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
    throw;
  } catch (const std::exception& e) {
    throw Error("PDF", e.what());
  }
  return result;
}

}  // namespace kelvane::documents
