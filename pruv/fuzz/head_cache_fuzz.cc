// The text-head cache reader and writer.
//
// Arbitrary bytes as a cache file: reading never crashes; a failure is a
// positioned message; an accepted cache agrees with the generic JSON tree of
// the text (each centroid keeps exactly the width written in the file, so a
// width check on the result sees the file's widths), and writing it and
// reading that back gives the same cache, bit for bit, and the same text.
//
// The same bytes also build a cache directly (strings of valid UTF-8, finite
// floats, centroids of mixed widths): its written form reads back to it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "stage_b/text/text_head.h"
#include "util/json.h"
#include "util/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::uint32_t bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

bool same(const pruv::HeadCache& a, const pruv::HeadCache& b) {
  if (a.fingerprint != b.fingerprint || a.model != b.model || a.categories != b.categories) return false;
  if (a.centroids.size() != b.centroids.size()) return false;
  for (std::size_t i = 0; i < a.centroids.size(); ++i) {
    if (a.centroids[i].size() != b.centroids[i].size()) return false;
    for (std::size_t k = 0; k < a.centroids[i].size(); ++k)
      if (bits(a.centroids[i][k]) != bits(b.centroids[i][k])) return false;
  }
  return true;
}

bool all_finite(const pruv::HeadCache& c) {
  for (const auto& v : c.centroids)
    for (float x : v)
      if (!std::isfinite(x)) return false;
  return true;
}

// Reads bytes off the front of the fuzz input.
struct Bytes {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::string text() {
    const std::size_t len = byte() % 24;
    std::string s;
    for (std::size_t i = 0; i < len && n > 0; ++i) s.push_back(static_cast<char>(byte()));
    return s;
  }
  float number() {
    std::uint32_t b = 0;
    for (int k = 0; k < 4; ++k) b = (b << 8) | byte();
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
  }
};

void check_text(std::string_view text) {
  const auto c = pruv::parse_head_cache(text);
  const auto again = pruv::parse_head_cache(text);
  check(c.has_value() == again.has_value());
  if (!c) {
    check(c.error() == again.error());
    const std::size_t at = c.error().rfind(" at line ");
    check(at != std::string::npos && at > 0 && c.error().find(" column ", at) != std::string::npos);
    return;
  }
  check(same(*c, *again));

  // The accepted text is one JSON value whose four members the cache holds,
  // centroid widths included.
  auto doc = pruv::json::parse(text);
  check(doc.has_value() && doc->root.is_object());
  const pruv::json::Value& root = doc->root;
  const pruv::json::Value* fp = root.find("fingerprint");
  const pruv::json::Value* model = root.find("model");
  const pruv::json::Value* cats = root.find("categories");
  const pruv::json::Value* cents = root.find("centroids");
  check(fp && fp->is_string() && fp->str == c->fingerprint);
  check(model && model->is_string() && model->str == c->model);
  check(cats && cats->is_array() && cats->items.size() == c->categories.size());
  for (std::size_t i = 0; i < c->categories.size(); ++i)
    check(cats->items[i].is_string() && cats->items[i].str == c->categories[i]);
  check(cents && cents->is_array() && cents->items.size() == c->centroids.size());
  for (std::size_t i = 0; i < c->centroids.size(); ++i) {
    const pruv::json::Value& row = cents->items[i];
    check(row.is_array() && row.items.size() == c->centroids[i].size());
    for (std::size_t k = 0; k < row.items.size(); ++k) {
      check(row.items[k].is_number());
      // Same sign, and zero exactly when the written number is zero.
      const float x = c->centroids[i][k];
      check(std::signbit(x) == std::signbit(row.items[k].d) || row.items[k].d == 0.0);
      if (row.items[k].d == 0.0) check(x == 0.0f);
    }
  }

  // A number beyond the f32 range reads as an infinity, which the writer
  // cannot express (it writes null); every other accepted cache round-trips.
  if (!all_finite(*c)) return;
  const std::string written = pruv::format_head_cache(*c);
  check(pruv::json::is_valid(written));
  auto back = pruv::parse_head_cache(written);
  check(back.has_value() && same(*c, *back));
  check(pruv::format_head_cache(*back) == written);
}

void check_built(const std::uint8_t* data, std::size_t size) {
  Bytes in{data, size};
  pruv::HeadCache c;
  c.fingerprint = in.text();
  c.model = in.text();
  for (std::size_t n = in.byte() % 6; n > 0; --n) c.categories.push_back(in.text());
  for (std::size_t n = in.byte() % 6; n > 0; --n) {
    pruv::Vector v(in.byte() % 12);
    for (float& x : v) {
      x = in.number();
      if (!std::isfinite(x)) x = 0.5f;
    }
    c.centroids.push_back(std::move(v));
  }
  const bool valid = pruv::utf8::is_valid(c.fingerprint) && pruv::utf8::is_valid(c.model) && [&] {
    for (const std::string& s : c.categories)
      if (!pruv::utf8::is_valid(s)) return false;
    return true;
  }();
  const std::string written = pruv::format_head_cache(c);
  auto back = pruv::parse_head_cache(written);
  // Invalid UTF-8 is written as is, and the reader refuses it.
  check(back.has_value() == valid);
  if (!valid) return;
  check(same(c, *back));
  check(pruv::format_head_cache(*back) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_text(std::string_view(reinterpret_cast<const char*>(data), size));
  check_built(data, size);
  return 0;
}
