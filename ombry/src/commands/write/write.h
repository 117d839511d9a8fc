// The commands that add and change items (add, import, tag, edit,
// promote/unpromote, copy) and their shared pieces: tag de-duplication, the
// text preview, blob writing, dry-run notices and the common
// save-audit-print step of the edit commands.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app_db/item.h"
#include "app_db/vault.h"
#include "cli/args.h"
#include "output/context.h"
#include "util/error.h"

namespace ombry {

Result<> cmd_add(const AddArgs& args, const CommandContext& ctx);
Result<> cmd_import(const ImportArgs& args, const CommandContext& ctx);
Result<> cmd_tag(const TagArgs& args, const CommandContext& ctx);
Result<> cmd_edit(const EditArgs& args, const CommandContext& ctx);
// promote (promoted = true) and unpromote (promoted = false).
Result<> cmd_promote(const UidArg& args, const CommandContext& ctx, bool promoted);
Result<> cmd_copy(const UidArg& args, const CommandContext& ctx);

// Drops every later duplicate (exact, case-sensitive); order is kept.  Time
// linear in the number of tags (a hash set of them).
std::vector<std::string> dedupe_tags(std::vector<std::string> tags);

// A set of tags under the same rule of equality: views of texts that must
// outlive it.
class TagSet {
 public:
  TagSet();
  ~TagSet();
  TagSet(const TagSet&) = delete;
  TagSet& operator=(const TagSet&) = delete;
  // False when an equal tag is in the set already.
  bool insert(std::string_view tag);
  bool contains(std::string_view tag) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// While a meter lives, every hash and every comparison of two tags that the
// tag sets of its thread make is counted: the work of de-duplication, for
// tests.  Meters nest: the innermost counts.
class TagWorkMeter {
 public:
  TagWorkMeter();
  ~TagWorkMeter();
  TagWorkMeter(const TagWorkMeter&) = delete;
  TagWorkMeter& operator=(const TagWorkMeter&) = delete;
  uint64_t steps() const { return steps_; }
  void add_step() { ++steps_; }

 private:
  uint64_t steps_ = 0;
  TagWorkMeter* outer_;
};

// The first line that is not blank, trimmed, cut to 200 characters; empty
// when every line is blank.
std::string text_preview(std::string_view text);

// The first 8 characters of a uid.
std::string short_uid(std::string_view uid);

// The most bytes one input (standard input, an added file, a bundle, an
// import file) may hold: inputs are held in memory whole, and a text item
// is copied into its index rows several times over.
inline constexpr size_t kMaxInputBytes = size_t{256} << 20;

// All of standard input as UTF-8 text; errors carry "reading stdin".
Result<std::string> read_stdin();

// Writes a blob file named `key` into the app's blob folder, creating the
// folder when missing.
Result<> write_blob(std::string_view key, std::string_view bytes);

// "added {uid}" lines, bare uids, or {"uids": [...]}.
Result<> report_added(OutputMode mode, const std::vector<std::string>& uids);

// After a change was committed (or in a dry run): the dry-run notice, the
// audit line and the result ("{op}: {short uid}" or the JSON object).
Result<> report_update(bool dry_run, OutputMode mode, const VaultItem& item, std::string_view op,
                       const nlohmann::json& details);

// The tag specs of `tag`: additions and removals.
struct TagSpecs {
  std::vector<std::string> add;
  std::vector<std::string> remove;
};
TagSpecs parse_tag_specs(const std::vector<std::string>& specs);
// Stored tags without the removals, then the additions, de-duplicated.
std::vector<std::string> apply_tag_specs(const std::vector<std::string>& stored, const TagSpecs& specs);
// The tags of `edit --set-tags`: split at commas, each piece trimmed, empty
// pieces kept, de-duplicated.
std::vector<std::string> split_set_tags(std::string_view value);

}  // namespace ombry
