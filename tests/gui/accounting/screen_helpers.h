#pragma once
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <filesystem>
#include <string>

#include "documents/pdf_reader.h"
#include "support/gui_harness.h"
#include "support/pdf_check.h"

namespace kelvane::test {

// The live widget of that object name on the current screen (ones being deleted are skipped).
template <class W>
W* live(GuiHarness& h, const QString& name) {
  h.settle();
  for (auto* w : h.app().content_area()->findChildren<W*>(name))
    if (w->isVisibleTo(h.app().content_area())) return w;
  return nullptr;
}

inline QString label_text(GuiHarness& h, const QString& name) {
  auto* l = live<QLabel>(h, name);
  return l ? l->text() : QString("<no label %1>").arg(name);
}

// A summary line that is filled after the screen's first paint: its text once it has left `waiting`.
inline QString filled_text(GuiHarness& h, const QString& name, const QString& waiting) {
  QString text;
  bool filled = QTest::qWaitFor(
      [&] {
        text = label_text(h, name);
        return text != waiting;
      },
      10000);
  if (!filled) ADD_FAILURE() << name.toStdString() << " still reads its waiting text";
  return text;
}

inline void type_into(GuiHarness& h, const QString& name, const QString& text) {
  auto* e = live<QLineEdit>(h, name);
  ASSERT_TRUE(e) << name.toStdString();
  e->setText(text);
}

inline std::vector<QString> box_titles(const ScriptedPrompter& p) {
  std::vector<QString> out;
  for (const auto& b : p.boxes()) out.push_back(b.title);
  return out;
}

}  // namespace kelvane::test
