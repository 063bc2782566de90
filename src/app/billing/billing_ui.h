#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>

class QWidget;

#include "app/widgets/text.h"
#include "billing/invoice_list.h"
#include "register/test_catalogue.h"

namespace kelvane::app {

class App;

// The invoice document made afresh from the database; throws kelvane::Error when it cannot be
// written.
QString invoice_document(App& app, std::int64_t invoice_id);

// After rows are committed: the rows stay whatever the document does, and the user is told
// when it could not be made.
void rebuild_document(App& app, std::int64_t invoice_id);

// "{name} — Rs. {rate}"
QString test_label(const reg::Service& t);

const QStringList& payment_methods();

// A label above its input, as the billing forms lay out their fields.
QWidget* labelled(const QString& label, QWidget* input);
// The width of an input `n` average characters wide.
int chars(QWidget* w, int n);

}  // namespace kelvane::app
