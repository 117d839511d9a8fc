// VaultItem (one row of `ombrys`), Attachment, reading them from rows and
// their JSON forms.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/error.h"

namespace ombry {

class Statement;

struct Attachment {
  std::string id;
  std::string name;
  std::optional<std::string> mime;
  uint64_t size = 0;

  bool operator==(const Attachment&) const = default;
};

struct VaultItem {
  std::string uid;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::string kind = "string";
  std::string source = "clipboard";
  bool promoted = false;
  int64_t byte_size = 0;
  std::optional<std::string> device;
  std::optional<std::string> mime;
  std::optional<std::string> filename;
  std::optional<std::string> blob_key;
  bool have_blob = false;
  std::vector<std::string> tags;
  std::vector<std::string> user_tags;
  std::optional<std::string> title;
  std::optional<std::string> note;
  std::optional<std::string> content;
  std::optional<std::string> preview;
  std::vector<Attachment> attachments;

  // The stored text of a list column that did not read as a list (set by
  // item_from_row only).  While the matching list is still empty, save_item
  // writes this text back unchanged instead of an empty list, so a save that
  // did not touch the list keeps what the app stored.  A command that sets
  // the list to empty on purpose must reset the matching field.
  std::optional<std::string> tags_unparsed;
  std::optional<std::string> user_tags_unparsed;
  std::optional<std::string> attachments_unparsed;
};

// The 19 columns of VaultItem, each prefixed with the alias r.
extern const char* const kItemColumns;

// Reads one row of kItemColumns (column i into field i).  Text columns keep
// their bytes as stored, valid UTF-8 or not; a column of the wrong type
// fails the read with an error that names the item and the column.
Result<VaultItem> item_from_row(const Statement& row);

// JSON array of strings; absent, empty or malformed text gives the empty list.
std::vector<std::string> parse_tag_list(const std::optional<std::string>& text);
// JSON array of attachment objects (or 4-element arrays); one bad element or
// malformed text gives the empty list.
std::vector<Attachment> parse_attachments(const std::optional<std::string>& text);
// Whether the text reads as a list (used to keep unreadable column text).
bool tag_list_parses(const std::optional<std::string>& text);
bool attachments_parse(const std::optional<std::string>& text);

// Declared-order forms.
nlohmann::ordered_json item_to_ordered_json(const VaultItem& item);
nlohmann::ordered_json attachment_to_ordered_json(const Attachment& a);
nlohmann::ordered_json attachments_to_ordered_json(const std::vector<Attachment>& list);
// Sorted-key forms.
nlohmann::json item_to_sorted_json(const VaultItem& item);
nlohmann::json attachment_to_sorted_json(const Attachment& a);

// Column forms: compact JSON arrays.
std::string encode_tag_list(const std::vector<std::string>& tags);
std::string encode_attachments(const std::vector<Attachment>& list);

}  // namespace ombry
