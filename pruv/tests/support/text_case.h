#pragma once
// One row of a table-driven test: an input text and the answer wanted for it.
// Header-only.
//
//   const TextCase<const char*> cases[] = {{"[1]", "json"}, {"x", "-"}};
//   for (const auto& c : cases) EXPECT_EQ(kind_of(c.text), c.want) << c.text;

#include <string>

namespace pruv::testing {

template <class Want>
struct TextCase {
  std::string text;
  Want want;
};

}  // namespace pruv::testing
