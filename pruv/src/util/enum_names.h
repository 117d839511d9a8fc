#pragma once
// Written names of enumerators, kept as one table of {value, name} pairs
// beside the enumeration and looked up by one routine.
//
//   inline constexpr EnumName<Colour> kColourNames[] = {{Colour::Red, "red"}, {Colour::Blue, "blue"}};
//   constexpr std::string_view colour_name(Colour c) { return enum_name(kColourNames, c, "red"); }

#include <cstddef>
#include <string_view>

namespace pruv {

template <class E>
struct EnumName {
  E value;
  std::string_view name;
};

// The name paired with `value` in `names`, or `fallback` when no entry holds
// that value.
template <class E, std::size_t N>
constexpr std::string_view enum_name(const EnumName<E> (&names)[N], E value, std::string_view fallback) {
  for (const EnumName<E>& n : names)
    if (n.value == value) return n.name;
  return fallback;
}

}  // namespace pruv
