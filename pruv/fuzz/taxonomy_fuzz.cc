// Arbitrary bytes as a "taxonomy.json": decoding either fails with a
// positioned error or gives a taxonomy that the tag toolkit and fusion can
// use; a decoded taxonomy survives a second decode of the same text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fusion/fusion.h"
#include "taxonomy/tags.h"
#include "taxonomy/taxonomy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = pruv::Taxonomy::parse(text);
  if (!t) {
    if (t.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  if (*pruv::Taxonomy::parse(text) != *t) std::abort();

  // The vocabulary is sorted, free of duplicates and of empty tags, and
  // always holds the fixed value-tag and code-language names.
  const std::vector<std::string> tags = pruv::all_tags(*t);
  if (!std::is_sorted(tags.begin(), tags.end())) std::abort();
  if (std::adjacent_find(tags.begin(), tags.end()) != tags.end()) std::abort();
  for (const std::string& tag : tags) {
    if (tag.empty()) std::abort();
  }
  for (std::string_view name : pruv::code_language_names()) {
    if (!std::binary_search(tags.begin(), tags.end(), std::string(name))) std::abort();
  }
  if (pruv::tag_gloss_hash(*t).size() != 64) std::abort();

  // One vote per category at its own threshold: fusion decides for a voted
  // category or for "unsorted", and reports every vote in its provenance.
  std::vector<pruv::Signal> votes;
  for (const pruv::Category& c : t->categories) {
    votes.emplace_back(c.id, c.threshold, pruv::Stage::AText, "rule:fuzz");
    if (votes.size() == 64) break;
  }
  const pruv::FusionResult r = pruv::fuse(votes, *t);
  if (r.provenance.size() < votes.size() || r.provenance.size() > votes.size() + 2) std::abort();
  if (votes.empty() != r.category.scores.empty()) std::abort();
  const bool voted =
      std::any_of(votes.begin(), votes.end(), [&](const pruv::Signal& s) { return s.category == r.category.primary; });
  if (!voted && r.category.primary != "unsorted") std::abort();

  const std::vector<std::string> text_tags = {"url"};
  const std::vector<std::string> labels = {"pii_present"};
  const std::vector<std::string> record_tags = pruv::tags_for_category(*t, text_tags, r.category.primary, labels);
  if (record_tags.empty() || record_tags.front() != "url") std::abort();
  return 0;
}
