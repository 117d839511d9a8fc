/*
 * Literal replacement builds the result in a separate string, copying the text between hits
 * followed by the replacement, so replaced text is never searched again.
 */
#include "util/strings.h"

#include <utility>

namespace pruv {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  // Each hit moves pos past a non-empty match, so pos is still 0 only when nothing matched, and s
  // is then left untouched.
  if (pos == 0) return;  // nothing found
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

void replace_all(std::string& s, std::initializer_list<Replacement> in_order) {
  for (const Replacement& r : in_order) replace_all(s, r.from, r.to);
}

}  // namespace pruv
