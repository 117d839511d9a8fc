/*
 * Exercises the shared model cache format through a one-member cache type: format_dim_cache and
 * parse_dim_cache wrap the generic writer and parser, adding a "dim" member after the fingerprint
 * and model header. The first test pins the exact text and the parse errors for missing, duplicate
 * and trailing content. The second writes each case to one file and checks when load_model_cache
 * hands the cache back.
 */
#include "runtime/model_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "support/temp_dir.h"

namespace pruv {
namespace {

struct DimCache {
  std::string fingerprint;
  std::string model;
  std::uint64_t dim = 0;
};

std::string format_dim_cache(const DimCache& c) {
  return format_model_cache(c.fingerprint, c.model, [&c](json::Writer& w) { w.field_u64("dim", c.dim); });
}

std::expected<DimCache, std::string> parse_dim_cache(std::string_view text) {
  // "struct DimCache" names the type in the error for a text that is not an object. The true marks
  // dim as required, as the missing-dim case expects.
  return parse_model_cache<DimCache>(text, "struct DimCache", [](const json::Decoder& dec, DimCache& c) {
    return std::vector<json::Field>{
        {"dim", true, json::into(c.dim, [&dec](const json::Value& v) { return dec.u64(v); })}};
  });
}

TEST(ModelCacheText, HeaderFirstThenMembersAndBothRequired) {
  const std::string text = format_dim_cache({"fp", "m@1", 7});
  EXPECT_EQ(text, R"({"fingerprint":"fp","model":"m@1","dim":7})");
  auto back = parse_dim_cache(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->fingerprint, "fp");
  EXPECT_EQ(back->model, "m@1");
  EXPECT_EQ(back->dim, 7u);

  struct Bad {
    const char* text;
    const char* needle;
  } bad[] = {
      {R"({"model":"m","dim":1})", "missing field `fingerprint`"},
      {R"({"fingerprint":"a","dim":1})", "missing field `model`"},
      {R"({"fingerprint":"a","model":"m"})", "missing field `dim`"},
      {R"({"fingerprint":"a","model":"m","model":"n","dim":1})", "duplicate field `model`"},
      {R"({"fingerprint":"a","model":"m","dim":1} 0)", "trailing characters"},
      {R"("a")", "struct DimCache"},
  };
  for (const Bad& b : bad) {
    auto r = parse_dim_cache(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_NE(r.error().find(b.needle), std::string::npos) << b.text << ": " << r.error();
  }
}

TEST(ModelCacheLoad, UsedOnlyWhenReadableMatchingAndFitting) {
  testing::TempDir dir;
  const std::filesystem::path path = dir / "cache.json";
  const std::string good = format_dim_cache({"fp", "m", 4});
  struct Case {
    const char* what;
    std::string content;  // empty: no file
    std::string fingerprint;
    std::string model;
    std::uint64_t fitting_dim;
    bool used;
  } cases[] = {
      {"matching", good, "fp", "m", 4, true},
      {"no file", "", "fp", "m", 4, false},
      {"not UTF-8", "{\"fingerprint\":\"fp\xFF\",\"model\":\"m\",\"dim\":4}", "fp\xFF", "m", 4, false},
      {"broken JSON", good.substr(0, good.size() - 1), "fp", "m", 4, false},
      {"other inputs", good, "fp2", "m", 4, false},
      {"other model", good, "fp", "m2", 4, false},
      {"does not fit", good, "fp", "m", 5, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path);
    // Empty content means the file removed above stays absent. The not-UTF-8 case passes the same
    // bytes as its expected fingerprint, so only the invalid byte can make it refused.
    if (!c.content.empty()) std::ofstream(path, std::ios::binary) << c.content;
    auto fits = [&c](const DimCache& cache) { return cache.dim == c.fitting_dim; };
    std::optional<DimCache> got = load_model_cache(path, parse_dim_cache, c.fingerprint, c.model, fits);
    EXPECT_EQ(got.has_value(), c.used) << c.what;
    if (got) {
      EXPECT_EQ(got->dim, 4u) << c.what;
    }
  }
}

}  // namespace
}  // namespace pruv
