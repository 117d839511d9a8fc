// Decoding "config.json": the grants of the delete guardrail.  Kept apart
// from the guardrail so that the decoder stands alone (it is fuzzed).
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "safety/guardrail.h"

namespace ombry::safety {

namespace {

// One open JSON container while the text is parsed.  Keys are checked for
// repeats only in the objects the records decode: the top-level object and
// its "capabilities" object.  Values under keys the records do not name are
// ignored whatever they hold, repeated keys inside them included.
struct Frame {
  bool is_object = false;
  bool checked = false;
  std::string last_key;
  std::set<std::string> keys;
};

}  // namespace

std::optional<Capabilities> parse_config(std::string_view text) {
  // The JSON library would skip a byte-order mark; the file format has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;

  bool duplicate = false;
  std::vector<Frame> stack;
  auto cb = [&](int, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (ev) {
      case E::object_start: {
        Frame f;
        f.is_object = true;
        f.checked =
            stack.empty() || (stack.size() == 1 && stack.back().is_object && stack.back().last_key == "capabilities");
        stack.push_back(std::move(f));
        break;
      }
      case E::array_start:
        stack.push_back(Frame{});
        break;
      case E::object_end:
      case E::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case E::key:
        if (!stack.empty()) {
          Frame& top = stack.back();
          top.last_key = parsed.get<std::string>();
          if (top.checked && !top.keys.insert(top.last_key).second) duplicate = true;
        }
        break;
      case E::value:
        break;
    }
    return true;
  };
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), cb, false);
  if (doc.is_discarded() || duplicate || !doc.is_object()) return std::nullopt;

  Capabilities caps;
  auto it = doc.find("capabilities");
  if (it == doc.end()) return caps;
  if (!it->is_object()) return std::nullopt;
  for (auto [key, field] :
       {std::pair{"allow_delete", &caps.allow_delete}, std::pair{"allow_purge", &caps.allow_purge}}) {
    auto f = it->find(key);
    if (f == it->end()) continue;
    if (!f->is_boolean()) return std::nullopt;
    *field = f->get<bool>();
  }
  return caps;
}

}  // namespace ombry::safety
