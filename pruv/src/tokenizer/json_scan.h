#pragma once
// A small pull scanner over JSON text that is already known to be valid
// (json::is_valid).  Used to read the two large parts of a tokenizer
// description, the vocabulary and the merges, without building a tree.

#include <cstddef>
#include <string>
#include <string_view>

namespace pruv::tokenizer::scan {

std::size_t skip_ws(std::string_view t, std::size_t i);
// `i` at the first byte of a value; returns the offset just past it.
std::size_t skip_value(std::string_view t, std::size_t i);
// `i` at an opening quote; decodes into `out`, returns the offset past the
// closing quote.
std::size_t read_string(std::string_view t, std::size_t i, std::string& out);

// Calls f(key, value_begin) for each member of the object whose '{' is at
// `i`; f returns the offset just past the value.  Returns the offset past '}'.
template <class F>
std::size_t for_each_member(std::string_view t, std::size_t i, F&& f) {
  std::string key;
  i = skip_ws(t, i + 1);
  if (i < t.size() && t[i] == '}') return i + 1;
  while (i < t.size()) {
    i = read_string(t, i, key);
    i = skip_ws(t, i);
    i = skip_ws(t, i + 1);  // ':'
    i = skip_ws(t, f(key, i));
    if (i >= t.size()) break;
    if (t[i] == '}') return i + 1;
    i = skip_ws(t, i + 1);  // ','
  }
  return t.size();
}

// Calls f(value_begin) for each item of the array whose '[' is at `i`.
template <class F>
std::size_t for_each_item(std::string_view t, std::size_t i, F&& f) {
  i = skip_ws(t, i + 1);
  if (i < t.size() && t[i] == ']') return i + 1;
  while (i < t.size()) {
    i = skip_ws(t, f(i));
    if (i >= t.size()) break;
    if (t[i] == ']') return i + 1;
    i = skip_ws(t, i + 1);  // ','
  }
  return t.size();
}

}  // namespace pruv::tokenizer::scan
