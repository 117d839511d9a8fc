// Feeds arbitrary bytes to the JSON reader and checks that the tree parser,
// the validator and the writer agree with each other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/json.h"
#include "util/json_writer.h"

namespace {

pruv::json::Node to_node(const pruv::json::Value& v) {
  using pruv::json::Kind;
  using pruv::json::Node;
  switch (v.kind) {
    case Kind::Null:
      return Node(nullptr);
    case Kind::Bool:
      return Node(v.boolean);
    case Kind::String:
      return Node(v.str);
    case Kind::Number:
      return Node(v.d);
    case Kind::Array: {
      Node n = Node::array();
      for (const auto& item : v.items) n.push_back(to_node(item));
      return n;
    }
    case Kind::Object: {
      Node n = Node::object();
      for (const auto& m : v.members) n[m.key] = to_node(m.value);
      return n;
    }
  }
  return Node();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = pruv::json::parse(text);
  const bool valid = pruv::json::is_valid(text);
  if (doc.has_value() != valid) std::abort();
  if (!doc) return 0;
  // What we write reads back, in both layouts.
  const pruv::json::Node node = to_node(doc->root);
  for (bool pretty : {false, true}) {
    if (!pruv::json::parse(pruv::json::to_string(node, pretty))) std::abort();
  }
  pruv::json::Decoder dec(*doc);
  (void)dec.string_list(doc->root);
  (void)dec.f32_list(doc->root);
  return 0;
}
