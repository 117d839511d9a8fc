#pragma once
// Literal text replacement.

#include <initializer_list>
#include <string>
#include <string_view>

namespace pruv {

// Replaces every occurrence of `from` in `s` with `to`, scanning left to right
// and never rescanning replaced text.  An empty `from` changes nothing.
void replace_all(std::string& s, std::string_view from, std::string_view to);

struct Replacement {
  std::string_view from;
  std::string_view to;
};

// replace_all() with each replacement in turn, in the order given.
void replace_all(std::string& s, std::initializer_list<Replacement> in_order);

}  // namespace pruv
