#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/widgets/record_table.h"
#include "core/database.h"

namespace kelvane::app {

// How a list read by key learns its length, from its two counts in the domain: `count(db, key)`,
// the rows below the key (0: all of them), and `count_step(db, key, span)`, those among `span`
// keys from `key`. With `whole`, the list counts itself at once; otherwise (a search, where a
// count costs more than the first page) a slice at a time once the screen is up, and Ctrl+End
// counts what is left on the reading thread, in the slot `end_slot`.
using ListCount = std::function<std::int64_t(Database& db, std::int64_t key)>;
using ListCountStep =
    std::function<std::pair<std::int64_t, std::int64_t>(Database& db, std::int64_t key, std::int64_t span)>;

inline void count_list(App& app, KeyedRows& source, bool whole, const std::string& end_slot, ListCount count,
                       ListCountStep count_step) {
  if (whole) {
    source.count = [&app, count] { return count(app.db(), 0); };
    return;
  }
  source.count_slice = [&app, count_step](std::int64_t key, std::int64_t span) {
    return count_step(app.db(), key, span);
  };
  source.count_at_end = app.count_at_end_later(end_slot, std::move(count));
}

}  // namespace kelvane::app
