// Bundle blobs and the export command.
//
// A bundle item keeps all of its files in one blob: their contents
// concatenated in the order of the item's attachment list, with no header or
// padding.  The attachment list is the manifest that cuts it apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_db/item.h"
#include "cli/args.h"
#include "output/context.h"
#include "platform/platform.h"
#include "util/error.h"

namespace ombry {

struct BlobSlice {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Where attachment `index` lies in a blob of `blob_size` bytes: it starts
// after the attachments listed before the first attachment carrying its id,
// and runs for its own size.  None when the blob is too short for it (or the
// sizes overflow).
std::optional<BlobSlice> locate_attachment(const std::vector<Attachment>& attachments, size_t index,
                                           uint64_t blob_size);

// The concatenation of `parts` in order (the bundle blob that add writes).
std::string join_bundle(const std::vector<std::string>& parts);

// An attachment name as a plain file name: its last path component (either
// separator), refusing an empty name, ".", ".." and names holding NUL.
std::optional<std::string> plain_file_name(std::string_view name);

// The file names that `export --all` writes, one per attachment in order:
// plain file names made unique within the export ("a.txt", "a (2).txt").
// Fails with ExitError 1 on a name that has no plain file name.
Result<std::vector<std::string>> export_file_names(const std::vector<Attachment>& attachments);

// Writes bytes to standard output ("-") or to the file at `out`, then in the
// human and quiet modes reports "wrote {n} bytes to {out}".
Result<> write_output(const std::string& out, std::string_view bytes, OutputMode mode);

// How `export --all` writes each file into the folder it opened:
// platform::Folder::create_new_file, which fails where anything stands at
// the name.
using NewFileWriter = std::function<Result<>(const platform::Folder&, const std::string&, std::string_view)>;

// Cuts the requested attachment (or, with --all, every attachment) out of the
// bundle blob.  With --all a failed write stops the export; its error names
// the files written before it, which stay.
Result<> extract_bundle(const ExportArgs& args, OutputMode mode, const std::vector<Attachment>& attachments,
                        std::string_view blob,
                        const NewFileWriter& write_new_file = &platform::Folder::create_new_file);

// The export command: the blob of a file item, or attachments of a bundle.
Result<> cmd_export(const ExportArgs& args, const CommandContext& ctx);

}  // namespace ombry
