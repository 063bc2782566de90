#pragma once
#include <QString>
#include <filesystem>
#include <string>

namespace kelvane::app {

// Domain text (UTF-8) and paths as Qt shows them.
inline QString qs(const std::string& s) { return QString::fromStdString(s); }
inline QString qs(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

}  // namespace kelvane::app
