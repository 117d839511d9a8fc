/*
 * Checks PRUV_TRY and PRUV_TRY_VOID on std::expected. An error returns from the enclosing function
 * unchanged, and a value is either bound to a newly declared variable or assigned to an existing
 * one.
 */
#include "util/try.h"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

namespace pruv {
namespace {

using Res = std::expected<std::string, std::string>;

Res twice(const Res& in) {
  PRUV_TRY(std::string s, in);
  return s + s;
}

// out is assigned only when a holds a value; if b then fails, that assignment stays, which the
// second call below observes.
std::expected<std::size_t, std::string> assign_then_check(Res a, Res b, std::string& out) {
  PRUV_TRY(out, std::move(a));
  PRUV_TRY_VOID(std::move(b));
  return out.size();
}

TEST(Try, PassesTheErrorOnUnchangedAndTheValueThrough) {
  EXPECT_EQ(twice(Res("ab")), Res("abab"));
  EXPECT_EQ(twice(std::unexpected<std::string>("load x: no such file")),
            Res(std::unexpected<std::string>("load x: no such file")));

  std::string out = "before";
  EXPECT_EQ(assign_then_check(std::unexpected<std::string>("first"), Res("b"), out).error(), "first");
  EXPECT_EQ(out, "before");  // nothing is assigned on failure
  EXPECT_EQ(assign_then_check(Res("xyz"), std::unexpected<std::string>("second"), out).error(), "second");
  EXPECT_EQ(out, "xyz");
  EXPECT_EQ(assign_then_check(Res("abcd"), Res("b"), out), 4u);
}

// The test checks that a named expected still holds its value or error afterwards on both paths,
// so an lvalue source is not moved from.
TEST(Try, ANamedSourceIsCopiedNotMovedFrom) {
  const Res ok("kept");
  ASSERT_TRUE(twice(ok).has_value());
  EXPECT_EQ(*ok, "kept");

  Res failed = std::unexpected<std::string>("kept error");
  auto check = [&]() -> std::expected<void, std::string> {
    PRUV_TRY_VOID(failed);
    return {};
  };
  EXPECT_EQ(check().error(), "kept error");
  EXPECT_EQ(failed.error(), "kept error");
}

// A unique_ptr value works, so the success path moves the value out of the temporary expected.
TEST(Try, MoveOnlyValues) {
  auto make = [](bool ok) -> std::expected<std::unique_ptr<int>, std::string> {
    if (!ok) return std::unexpected<std::string>("none");
    return std::make_unique<int>(7);
  };
  auto use = [&](bool ok) -> std::expected<int, std::string> {
    PRUV_TRY(std::unique_ptr<int> p, make(ok));
    return *p;
  };
  EXPECT_EQ(use(true), 7);
  EXPECT_EQ(use(false).error(), "none");
}

}  // namespace
}  // namespace pruv
