// The image prompt cache reader and writer, and the logits over a cache.
//
// Arbitrary bytes as a cache file: reading never crashes; a failure is a
// positioned message; an accepted cache agrees with the generic JSON tree of
// the text, and a cache of finite values written and read back is the same
// cache, bit for bit, with the same text.  Logits over any accepted cache
// (whatever its dim and row count) read only full rows.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "stage_b/image/image_classifier.h"
#include "util/json.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto c = pruv::parse_prompt_cache(text);
  if (!c) {
    const std::size_t at = c.error().rfind(" at line ");
    check(at != std::string::npos && at > 0 && c.error().find(" column ", at) != std::string::npos);
    return 0;
  }
  auto doc = pruv::json::parse(text);
  check(doc.has_value() && doc->root.is_object());
  const pruv::json::Value* fp = doc->root.find("fingerprint");
  const pruv::json::Value* model = doc->root.find("model");
  const pruv::json::Value* dim = doc->root.find("dim");
  const pruv::json::Value* embeds = doc->root.find("embeds");
  check(fp && fp->is_string() && fp->str == c->fingerprint);
  check(model && model->is_string() && model->str == c->model);
  check(dim && dim->is_number() && dim->u == c->dim);
  check(embeds && embeds->is_array() && embeds->items.size() == c->embeds.size());

  // Logits: one per full row, never more.
  const std::vector<float> image{0.5f, -0.25f, 1.0f, 0.0f, 2.0f};
  const auto logits = pruv::prompt_logits(c->embeds, static_cast<std::size_t>(c->dim), image);
  check(logits.size() == (c->dim == 0 ? 0 : c->embeds.size() / c->dim));

  for (float x : c->embeds)
    if (!std::isfinite(x)) return 0;  // beyond f32 range: written as null, not round-tripped
  const std::string written = pruv::format_prompt_cache(*c);
  auto back = pruv::parse_prompt_cache(written);
  check(back.has_value());
  check(back->fingerprint == c->fingerprint && back->model == c->model && back->dim == c->dim);
  check(same_bits(back->embeds, c->embeds));
  check(pruv::format_prompt_cache(*back) == written);
  return 0;
}
