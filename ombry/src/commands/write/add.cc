// add and import: new text, file and bundle items.
#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app_db/item.h"
#include "app_db/paths.h"
#include "app_db/store.h"
#include "app_db/vault.h"
#include "bundle/bundle.h"
#include "commands/write/import_line.h"
#include "commands/write/write.h"
#include "output/print.h"
#include "platform/platform.h"
#include "safety/audit_log.h"
#include "util/time.h"
#include "util/utf8.h"
#include "util/uuid.h"

namespace ombry {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Returns a reference to this thread's pointer to the innermost live meter, null when none lives;
// the meter constructor and destructor set it, and the counting code only reads it.
TagWorkMeter*& current_tag_meter() {
  thread_local TagWorkMeter* meter = nullptr;
  return meter;
}

// Called from each tag hash and each tag comparison; when no meter lives on this thread it does
// nothing.
void count_tag_step() {
  if (TagWorkMeter* m = current_tag_meter()) m->add_step();
}

// Tags are equal when their bytes are (exact, case-sensitive, an empty tag
// like any other); a set of them hashes the same bytes.
struct TagHash {
  // Hashes the tag's bytes, so any two tags that SameTag calls equal get the same hash.
  size_t operator()(std::string_view tag) const {
    count_tag_step();
    return std::hash<std::string_view>{}(tag);
  }
};
struct SameTag {
  bool operator()(std::string_view a, std::string_view b) const {
    count_tag_step();
    return a == b;
  }
};

}  // namespace

// Remembers the meter that was current and becomes current; the destructor puts the remembered one
// back. Nesting therefore holds only while meters end in the reverse order of their making, as
// scoped locals do.
TagWorkMeter::TagWorkMeter() : outer_(current_tag_meter()) { current_tag_meter() = this; }
TagWorkMeter::~TagWorkMeter() { current_tag_meter() = outer_; }

// Holds views, not copies: the strings inserted into a TagSet must stay alive and unmoved while it
// lives.
struct TagSet::Impl {
  std::unordered_set<std::string_view, TagHash, SameTag> tags;
};

TagSet::TagSet() : impl_(std::make_unique<Impl>()) {}
TagSet::~TagSet() = default;
// True only when the tag was not in the set yet, which is what tells dedupe_tags to keep a tag.
bool TagSet::insert(std::string_view tag) { return impl_->tags.insert(tag).second; }
bool TagSet::contains(std::string_view tag) const { return impl_->tags.contains(tag); }

// Example: {"a", "b", "a", "A"} gives keep = {true, true, false, true} and returns {"a", "b",
// "A"}.
std::vector<std::string> dedupe_tags(std::vector<std::string> tags) {
  // The set holds views of `tags`, which does not change while it lives;
  // the kept texts are moved out after.
  std::vector<bool> keep(tags.size());
  {
    // The set lives only in this block, so it is gone before any tag is moved out below; moving
    // earlier would leave it holding views of moved-from strings.
    TagSet seen;
    for (size_t i = 0; i < tags.size(); ++i) keep[i] = seen.insert(tags[i]);
  }
  std::vector<std::string> kept;
  kept.reserve(tags.size());
  for (size_t i = 0; i < tags.size(); ++i)
    if (keep[i]) kept.push_back(std::move(tags[i]));
  return kept;
}

// Walks line by line until a non-blank one. Example: "\n   \n  hi there  \nnext" skips two blank
// lines and returns "hi there".
std::string text_preview(std::string_view text) {
  while (true) {
    size_t nl = text.find('\n');
    std::string_view line = utf8::trim(text.substr(0, nl));
    if (!line.empty()) return std::string(utf8::take_chars(line, 200));
    // The last line was blank too (no newline after it), so every line was blank.
    if (nl == std::string_view::npos) return {};
    text.remove_prefix(nl + 1);
  }
}

std::string short_uid(std::string_view uid) { return std::string(utf8::take_chars(uid, 8)); }

Result<std::string> read_stdin() {
  // The read is capped at kMaxInputBytes; its error keeps its own message with "reading stdin"
  // added as context.
  auto bytes = platform::read_stdin_bytes(kMaxInputBytes);
  if (!bytes) return fail(std::move(bytes.error()).context("reading stdin"));
  // Text items are stored as text, so input that is not valid UTF-8 is refused before any item is
  // made.
  if (!utf8::valid(*bytes)) {
    return fail(Error::io("stream did not contain valid UTF-8").context("reading stdin"));
  }
  return bytes;
}

Result<> write_blob(std::string_view key, std::string_view bytes) {
  auto app = app_data_dir();
  if (!app) return fail(app.error());
  fs::path blobs = *app / "blobs";
  // The folder is made first so that the write does not fail when the blob folder does not exist
  // yet.
  auto made = with_creating_context(platform::create_dirs(blobs), blobs);
  if (!made) return made;
  auto path = blob_path(key);
  if (!path) return fail(path.error());
  return with_writing_context(platform::write_file(*path, bytes), *path);
}

Result<> report_added(OutputMode mode, const std::vector<std::string>& uids) {
  if (is_json_mode(mode)) {
    print_json(json{{"uids", uids}});
    return {};
  }
  std::string out;
  // Quiet mode prints the bare uid on each line; other human modes put "added " before it.
  for (const auto& u : uids) out += human_line((mode == OutputMode::Quiet ? "" : "added ") + u);
  return print_text(out);
}

namespace {

// A new UUID v7 from the clock and the system's random source.
std::string new_id() {
  // Ten bytes from the platform's random source, passed with the current time into new_uuid_v7.
  std::array<uint8_t, 10> random{};
  platform::random_bytes(random);
  return new_uuid_v7(random);
}

// The last component of a path argument, lossily as text; none when the
// path has no file name.
std::optional<std::string> file_name_of(const std::string& path) {
  // An argument ending in a separator, such as "docs/", has an empty file name; that, "." and ".."
  // give none.
  std::string name = fs::path(path).filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return utf8::lossy(name);
}

// A new item with the fields every item made here shares.
VaultItem new_item(int64_t now, bool vault, const std::vector<std::string>& tags,
                   const std::optional<std::string>& title, const std::optional<std::string>& note) {
  // Every item starts as a "string" item; add_file and add_bundle change the kind only when they
  // really save.
  VaultItem item;
  item.uid = new_id();
  item.created_at = now;
  item.updated_at = now;
  item.kind = "string";
  item.source = "api";
  item.promoted = vault;
  item.user_tags = dedupe_tags(tags);
  item.title = title;
  item.note = note;
  return item;
}

VaultItem text_item(std::string text, int64_t now, bool vault, const std::vector<std::string>& tags,
                    const std::optional<std::string>& title, const std::optional<std::string>& note) {
  VaultItem item = new_item(now, vault, tags, title, note);
  // The size and preview are read from the text before it is moved into content.
  item.byte_size = static_cast<int64_t>(text.size());
  item.preview = text_preview(text);
  item.content = std::move(text);
  return item;
}

Result<std::string> read_input_file(const std::string& path) {
  return with_reading_context(platform::read_regular_file(path, kMaxInputBytes), path);
}

Result<> add_text(Vault& vault, const AddArgs& args, const CommandContext& ctx) {
  std::string text;
  if (args.text) {
    text = *args.text;
  } else {
    auto in = read_stdin();
    if (!in) return fail(in.error());
    text = std::move(*in);
  }
  // Whitespace-only text is refused with exit 2, though the text stored is the untrimmed one.
  if (utf8::trim(text).empty()) return fail_exit(2, "nothing to add (empty text)");

  // Taken before the text is moved into the item, for the notice and the audit details.
  size_t n = text.size();
  VaultItem item = text_item(std::move(text), now_epoch_seconds(), args.vault, args.tag, args.title, args.note);
  // A dry run still makes a uid; it is audited as a dry run and reported like a real one, but
  // nothing is saved.
  if (ctx.dry_run) {
    dry_run_notice(ctx.mode, "add a " + std::to_string(n) + "-byte text ombry");
  } else {
    // The second argument is false here and true on the blob paths, matching have_blob, as edit.cc
    // passes it.
    auto saved = save_item(vault, item, false, true, UidOrigin::JustMade);
    if (!saved) return saved;
  }
  safety::audit("add", item.uid, json{{"bytes", n}, {"kind", "string"}}, ctx.dry_run);
  return report_added(ctx.mode, {item.uid});
}

Result<> add_file(Vault& vault, const AddArgs& args, const CommandContext& ctx) {
  // cmd_add sends exactly one file here, so front() is the only path.
  const std::string& path = args.file.front();
  auto bytes = read_input_file(path);
  if (!bytes) return fail(bytes.error());
  size_t n = bytes->size();

  VaultItem item = new_item(now_epoch_seconds(), args.vault, args.tag, args.title, args.note);
  // The dry run returns before any blob is written or any file field is set.
  if (ctx.dry_run) {
    dry_run_notice(ctx.mode, "add file " + path + " (" + std::to_string(n) + " bytes)");
    safety::audit("add", item.uid, json{{"bytes", n}, {"file", path}}, true);
    return report_added(ctx.mode, {item.uid});
  }

  item.kind = "file";
  item.byte_size = static_cast<int64_t>(n);
  item.filename = file_name_of(path);
  item.preview = item.filename.value_or("file");
  // The blob key is its own new id, apart from the item's uid.
  item.blob_key = new_id();
  item.have_blob = true;
  // The blob is written before the item is saved, so a saved item never names a blob that was not
  // written.
  auto wrote = write_blob(*item.blob_key, *bytes);
  if (!wrote) return wrote;
  auto saved = save_item(vault, item, true, true, UidOrigin::JustMade);
  if (!saved) return saved;
  safety::audit("add", item.uid, json{{"bytes", n}, {"file", path}, {"kind", "file"}}, false);
  return report_added(ctx.mode, {item.uid});
}

Result<> add_bundle(Vault& vault, const AddArgs& args, const CommandContext& ctx) {
  VaultItem item = new_item(now_epoch_seconds(), args.vault, args.tag, args.title, args.note);
  std::vector<std::string> parts;
  // Example: two 200 MiB files each pass the per-file limit, but the total of 400 MiB passes 256
  // MiB and fails while the second is read.
  size_t total = 0;  // the bundle blob is held whole: it has the same limit
  for (const auto& path : args.file) {
    auto bytes = read_input_file(path);
    if (!bytes) return fail(bytes.error());
    total += bytes->size();
    if (total > kMaxInputBytes)
      return fail(
          Error::io(platform::input_too_large_message(kMaxInputBytes)).context("reading " + display_path(path)));
    Attachment a;
    a.id = new_id();
    // A path without a file name gives the attachment the name "file".
    a.name = file_name_of(path).value_or("file");
    a.size = bytes->size();
    item.attachments.push_back(std::move(a));
    parts.push_back(std::move(*bytes));
  }
  std::string blob = join_bundle(parts);
  size_t k = parts.size();
  size_t n = blob.size();
  // The same details are audited in a dry run and in a real add.
  json details{{"attachments", k}, {"bytes", n}};

  if (ctx.dry_run) {
    dry_run_notice(ctx.mode, "add a bundle of " + std::to_string(k) + " files (" + std::to_string(n) + " bytes)");
    safety::audit("add", item.uid, details, true);
    return report_added(ctx.mode, {item.uid});
  }

  item.kind = "file";
  item.byte_size = static_cast<int64_t>(n);
  item.preview = std::to_string(k) + " files";
  item.blob_key = new_id();
  item.have_blob = true;
  auto wrote = write_blob(*item.blob_key, blob);
  if (!wrote) return wrote;
  auto saved = save_item(vault, item, true, true, UidOrigin::JustMade);
  if (!saved) return saved;
  safety::audit("add", item.uid, details, false);
  return report_added(ctx.mode, {item.uid});
}

}  // namespace

Result<> cmd_add(const AddArgs& args, const CommandContext& ctx) {
  auto vault = open_vault();
  if (!vault) return fail(vault.error());
  // No files gives a text item, one file a file item, and two or more a bundle.
  if (args.file.empty()) return add_text(*vault, args, ctx);
  if (args.file.size() == 1) return add_file(*vault, args, ctx);
  return add_bundle(*vault, args, ctx);
}

Result<> cmd_import(const ImportArgs& args, const CommandContext& ctx) {
  auto vault = open_vault();
  if (!vault) return fail(vault.error());

  std::string input;
  // "-" reads standard input, which read_stdin checks for UTF-8 itself; a named file is checked
  // just below.
  if (args.file == "-") {
    auto in = read_stdin();
    if (!in) return fail(in.error());
    input = std::move(*in);
  } else {
    auto in = read_input_file(args.file);
    if (!in) return fail(in.error());
    if (!utf8::valid(*in)) {
      return fail(Error::io("stream did not contain valid UTF-8").context("reading " + display_path(args.file)));
    }
    input = std::move(*in);
  }

  // Each line's item is committed on its own as it is read.  When a line
  // fails, the uids stored before it are printed as add prints uids (the
  // lines they came from are in the vault and a re-run would add them
  // again), then the error names the line.
  std::vector<std::string> uids;
  auto import_lines = [&]() -> Result<> {
    WritersBatch batch;
    std::string_view rest = input;
    uint64_t line_no = 0;
    while (true) {
      size_t nl = rest.find('\n');
      std::string_view raw = rest.substr(0, nl);
      ++line_no;
      std::string_view line = utf8::trim(raw);
      if (!line.empty()) {
        // A parse error fails the whole import with its line number; a line that decodes to none
        // is skipped without a count.
        auto decoded = with_line_context(decode_import_line(line), line_no);
        if (!decoded) return fail(decoded.error());
        if (*decoded) {
          ImportLine& in = **decoded;
          size_t n = in.content.size();
          // Each line's item takes its own time from the clock as it is made.
          VaultItem item = text_item(std::move(in.content), now_epoch_seconds(), in.vault, in.tags, in.title, in.note);
          // In a dry run nothing is saved or audited, but the new uids are still collected for the
          // summary.
          if (!ctx.dry_run) {
            auto saved = save_item(*vault, item, false, true, UidOrigin::JustMade);
            if (!saved) return fail(std::move(saved.error()).context("line " + std::to_string(line_no)));
            safety::audit("import", item.uid, json{{"bytes", n}}, false);
          }
          uids.push_back(item.uid);
        }
      }
      // The last piece, after the final newline or the whole input when there is none, has just
      // been handled.
      if (nl == std::string_view::npos) return {};
      rest.remove_prefix(nl + 1);
    }
  };
  auto print_json_summary = [&] { print_json(json{{"added", uids.size()}, {"uids", uids}}); };
  if (auto imported = import_lines(); !imported) {
    // Only uids already committed are printed; a dry run committed none, so it prints nothing
    // before the error.
    if (!ctx.dry_run && !uids.empty()) {
      if (is_json_mode(ctx.mode))
        print_json_summary();
      else
        (void)report_added(ctx.mode, uids);
    }
    return imported;
  }

  if (is_json_mode(ctx.mode)) {
    print_json_summary();
    return {};
  }
  // In human modes, quiet included, only the count is printed, not the uids.
  return print_line("imported " + std::to_string(uids.size()) + " ombrys");
}

}  // namespace ombry
