#include "core/sql_parameters.h"

#include <algorithm>

namespace kelvane {

namespace {

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool digit(char c) { return c >= '0' && c <= '9'; }

// The end (one past) of a quoted run opened at `i` by `quote`, where a doubled quote stands for
// one; with `backslashes`, a backslash hides the next character (E'...'). An unterminated run
// ends with the text: the server then reports it.
size_t quoted_end(std::string_view s, size_t i, char quote, bool backslashes) {
  for (size_t j = i + 1; j < s.size(); ++j) {
    if (backslashes && s[j] == '\\') {
      ++j;
    } else if (s[j] == quote) {
      if (j + 1 < s.size() && s[j + 1] == quote)
        ++j;
      else
        return j + 1;
    }
  }
  return s.size();
}

// $tag$ ... $tag$ opened at `i`, or npos when the `$` there opens no such string.
size_t dollar_quoted_end(std::string_view s, size_t i) {
  size_t j = i + 1;
  if (j < s.size() && digit(s[j])) return std::string_view::npos;  // $1: a parameter
  while (j < s.size() && word_char(s[j]) && s[j] != '$') ++j;
  if (j >= s.size() || s[j] != '$') return std::string_view::npos;
  std::string_view tag = s.substr(i, j - i + 1);
  size_t close = s.find(tag, j + 1);
  return close == std::string_view::npos ? s.size() : close + tag.size();
}

size_t block_comment_end(std::string_view s, size_t i) {
  int depth = 0;
  for (size_t j = i; j + 1 < s.size(); ++j) {
    if (s[j] == '/' && s[j + 1] == '*') {
      ++depth;
      ++j;
    } else if (s[j] == '*' && s[j + 1] == '/') {
      ++j;
      if (--depth == 0) return j + 1;
    }
  }
  return s.size();
}

}  // namespace

NumberedSql numbered_parameters(std::string_view s) {
  NumberedSql out;
  out.sql.reserve(s.size() + 8);
  size_t i = 0;
  auto copy_to = [&](size_t end) {
    out.sql.append(s.substr(i, end - i));
    i = end;
  };
  while (i < s.size()) {
    char c = s[i];
    bool after_word = i > 0 && word_char(s[i - 1]);
    if (c == '\'') {
      bool escapes = i > 0 && (s[i - 1] == 'e' || s[i - 1] == 'E') && !(i > 1 && word_char(s[i - 2]));
      copy_to(quoted_end(s, i, '\'', escapes));
    } else if (c == '"') {
      copy_to(quoted_end(s, i, '"', false));
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      size_t eol = s.find('\n', i);
      copy_to(eol == std::string_view::npos ? s.size() : eol);
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      copy_to(block_comment_end(s, i));
    } else if (c == '$' && !after_word) {
      size_t end = dollar_quoted_end(s, i);
      copy_to(end == std::string_view::npos ? i + 1 : end);
    } else if (c == '?' && i + 1 < s.size() && s[i + 1] == '?') {
      out.sql += '?';
      i += 2;
    } else if (c == '?') {
      size_t j = i + 1;
      while (j < s.size() && digit(s[j])) ++j;
      int n = 0;
      if (j > i + 1) {
        // ?N: SQLite caps N far below this; a larger one is left for the server to refuse.
        std::string_view number = s.substr(i + 1, j - i - 1);
        n = number.size() > 6 ? 999999 : std::stoi(std::string(number));
      } else {
        n = out.count + 1;
      }
      out.count = std::max(out.count, n);
      out.sql += '$';
      out.sql += std::to_string(n);
      i = j;
    } else {
      out.sql += c;
      ++i;
    }
  }
  return out;
}

}  // namespace kelvane
