#include "bundle/bundle.h"

#include <filesystem>
#include <set>

#include "app_db/paths.h"
#include "app_db/query.h"
#include "app_db/vault.h"
#include "commands/read/read.h"
#include "output/print.h"
#include "platform/platform.h"
#include "util/utf8.h"

namespace ombry {

namespace fs = std::filesystem;

std::optional<BlobSlice> locate_attachment(const std::vector<Attachment>& attachments, size_t index,
                                           uint64_t blob_size) {
  if (index >= attachments.size()) return std::nullopt;
  uint64_t start = 0;
  for (size_t k = 0; k < attachments.size(); ++k) {
    if (attachments[k].id == attachments[index].id) break;
    if (__builtin_add_overflow(start, attachments[k].size, &start)) return std::nullopt;
  }
  uint64_t size = attachments[index].size;
  uint64_t end;
  if (__builtin_add_overflow(start, size, &end) || end > blob_size) return std::nullopt;
  return BlobSlice{start, size};
}

std::string join_bundle(const std::vector<std::string>& parts) {
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::string blob;
  blob.reserve(total);
  for (const auto& p : parts) blob += p;
  return blob;
}

std::optional<std::string> plain_file_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  // Drop trailing separators, then everything up to the last one.
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

namespace {

// "stem (k).ext" for a name "stem.ext"; a leading dot does not start an
// extension.
std::string numbered_name(const std::string& name, int k) {
  size_t dot = name.rfind('.');
  std::string suffix = " (" + std::to_string(k) + ")";
  if (dot == std::string::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

std::string_view slice_of(std::string_view blob, const BlobSlice& s) {
  return blob.substr(static_cast<size_t>(s.offset), static_cast<size_t>(s.size));
}

}  // namespace

Result<std::vector<std::string>> export_file_names(const std::vector<Attachment>& attachments) {
  std::vector<std::string> names;
  std::set<std::string> used;
  for (const auto& a : attachments) {
    auto plain = plain_file_name(a.name);
    if (!plain) {
      return fail_exit(1, "attachment " + a.id + " has no usable file name ('" + a.name +
                              "'); export it alone with --attachment " + a.id);
    }
    std::string name = *plain;
    for (int k = 2; used.contains(name); ++k) name = numbered_name(*plain, k);
    used.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

Result<> write_output(const std::string& out, std::string_view bytes, OutputMode mode) {
  if (out == "-") return platform::write_stdout(bytes);
  auto w = with_writing_context(platform::write_file(out, bytes), out);
  if (!w) return w;
  if (!is_json_mode(mode)) {
    return print_line("wrote " + std::to_string(bytes.size()) + " bytes to " + out);
  }
  return {};
}

Result<> extract_bundle(const ExportArgs& args, OutputMode mode, const std::vector<Attachment>& attachments,
                        std::string_view blob, const NewFileWriter& write_new_file) {
  if (args.all) {
    fs::path dir(args.out);
    // Every name is checked before the folder is made and before the first
    // file is written.  The names come from whoever attached the files, on
    // any device, so nothing that stands in the folder is ever replaced (or
    // followed, if it is a symbolic link): one existing name stops the
    // export before it writes.
    auto names = export_file_names(attachments);
    if (!names) return fail(names.error());
    auto made = with_creating_context(platform::create_dirs(dir), dir);
    if (!made) return made;
    // Opened once: every file lands in this folder even if its path is
    // renamed or turned into a link while the export runs.
    auto folder = with_creating_context(platform::Folder::open(dir), dir);
    if (!folder) return fail(folder.error());
    for (const auto& name : *names) {
      fs::path file = dir / name;
      if (folder->entry_exists(name))
        return fail_exit(
            1, display_path(file) + " already exists; export --all never replaces a file (nothing was written)");
    }
    std::vector<std::string> written;
    for (size_t i = 0; i < attachments.size(); ++i) {
      auto slice = locate_attachment(attachments, i, blob.size());
      if (!slice) return fail_exit(1, "bundle manifest does not match blob");
      fs::path file = dir / (*names)[i];
      // Created new, so that a file or link put there since the check is
      // left alone as well.
      auto w = with_writing_context(write_new_file(*folder, (*names)[i], slice_of(blob, *slice)), file);
      if (!w) {
        // The files written so far stay: say which they are.
        if (!written.empty()) w.error().context("stopped after writing " + utf8::join(written, ", "));
        return w;
      }
      written.push_back(display_path(file));
    }
    if (!is_json_mode(mode)) {
      return print_line("wrote " + std::to_string(attachments.size()) + " attachment(s) to " + args.out);
    }
    return {};
  }

  size_t chosen = 0;
  if (args.attachment) {
    const std::string& x = *args.attachment;
    bool found = false;
    for (size_t i = 0; i < attachments.size(); ++i) {
      if (attachments[i].id == x || attachments[i].name == x) {
        chosen = i;
        found = true;
        break;
      }
    }
    if (!found) return fail_exit(4, "no attachment '" + x + "' on this ombry");
  } else if (attachments.size() != 1) {
    return fail_exit(2, "ombry is a bundle of " + std::to_string(attachments.size()) +
                            " files; pass --attachment <name|id> or --all <dir>");
  }
  auto slice = locate_attachment(attachments, chosen, blob.size());
  if (!slice) return fail_exit(1, "bundle manifest does not match blob");
  return write_output(args.out, slice_of(blob, *slice), mode);
}

Result<> cmd_export(const ExportArgs& args, const CommandContext& ctx) {
  auto fetched = fetch_item(args.uid);
  if (!fetched) return fail(fetched.error());
  const VaultItem& it = fetched->item;
  if (!it.blob_key) return fail_exit(1, "this ombry has no blob to export");
  auto path = blob_path(*it.blob_key);
  if (!path) return fail(path.error());
  if (!platform::path_exists(*path)) {
    return fail_exit(1,
                     "blob is not cached locally yet \xE2\x80\x94 open the ombry in the app to "
                     "download it");
  }
  auto bytes = with_reading_context(platform::read_file(*path), *path);
  if (!bytes) return fail(bytes.error());
  if (it.attachments.empty()) return write_output(args.out, *bytes, ctx.mode);
  return extract_bundle(args, ctx.mode, it.attachments, *bytes);
}

}  // namespace ombry
