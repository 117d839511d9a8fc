// The path of file bytes through Pipeline::classify, and reading items from paths.
//
// classify_file routes the bytes by magic number: images take the image
// path; text takes the HTML branch when it starts like an HTML document,
// else the plain-text branch; PDF and Office documents have their text
// extracted and classified, their routing vote kept at a low fallback score;
// archives and other binary data keep the routing vote alone.  classify_path
// resolves SourceKind::Auto with the same file-type detector.
#include <span>

#include "extract/extract.h"
#include "pipeline/pipeline.h"
#include "platform/files.h"
#include "route/route.h"
#include "util/time.h"
#include "util/utf8.h"

namespace pruv {
namespace {

// Score of a routing vote kept beside the text of its document.
constexpr float kFallbackScore = 0.35f;

// "<!doctype html" or "<html" after leading white space, ASCII letters
// compared without case.
bool starts_like_html(std::string_view text) {
  std::string_view rest = utf8::trim_start(text);
  std::string head = utf8::ascii_lowercase(rest.substr(0, 14));
  return head.starts_with("<!doctype html") || head.starts_with("<html");
}

}  // namespace

void Pipeline::classify_file(std::string_view bytes, ItemState& state) const {
  util::Stopwatch route_timer;
  FileRoute route = route_file(bytes);
  state.timing.stage_a += route_timer.elapsed_ms();
  state.mime = route.mime;

  switch (route.kind) {
    case FileKind::Image:
      // The image path casts its own votes; the route's are dropped.
      classify_image(bytes, state);
      return;

    case FileKind::Text: {
      std::string text = decode_item_text(bytes);
      if (starts_like_html(text)) {
        util::Stopwatch extract_timer;
        std::optional<std::string> visible = html_text(text);
        if (visible) {
          state.timing.extract = extract_timer.elapsed_ms();
          state.mime = "text/html";
          state.extracted_text = *visible;
          classify_text(*visible, 1.0f, false, state);
          return;
        }
      }
      classify_text(text, 1.0f, true, state);
      state.item_text = std::move(text);
      return;
    }

    case FileKind::Pdf:
    case FileKind::Office: {
      util::Stopwatch extract_timer;
      std::optional<std::string> doc =
          route.kind == FileKind::Pdf ? pdf_text(as_bytes(bytes)) : office_text(as_bytes(bytes));
      state.timing.extract = extract_timer.elapsed_ms();
      if (!doc) {
        for (Signal& s : route.signals) state.signals.push_back(std::move(s));
        // A PDF module that cannot be opened is said in the item's record.
        if (route.kind == FileKind::Pdf)
          if (auto why = pdf_unavailable())
            state.signals.emplace_back("unsorted", 0.0f, Stage::AFile, "extract_error:" + *why);
        return;
      }
      for (const Signal& s : route.signals) {
        state.signals.emplace_back(s.category, kFallbackScore, s.stage, s.reason + ":fallback");
      }
      state.extracted_text = *doc;
      classify_text(*doc, 1.0f, false, state);
      return;
    }

    case FileKind::Archive:
    case FileKind::Binary:
      for (Signal& s : route.signals) state.signals.push_back(std::move(s));
      return;
  }
}

std::expected<std::string, ItemReadError> read_item_file(const std::filesystem::path& path) {
  auto bytes = files::read_file(path, MAX_ITEM_BYTES);
  if (!bytes) {
    const files::ReadError& e = bytes.error();
    return std::unexpected(
        ItemReadError{"read " + path.string() + ": " + e.text, e.kind != files::ReadError::Kind::System});
  }
  return std::move(*bytes);
}

std::expected<ClassificationRecord, std::string> Pipeline::classify_path(const std::filesystem::path& path,
                                                                         SourceKind kind) const {
  auto bytes = read_item_file(path);
  if (!bytes) return std::unexpected(std::move(bytes.error().text));
  return classify_file_bytes(std::move(*bytes), kind);
}

ClassificationRecord Pipeline::classify_file_bytes(std::string bytes, SourceKind kind) const {
  InputItem item;
  if (kind == SourceKind::Auto) {
    std::optional<std::string> mime = sniff_mime(bytes);
    kind = mime && mime->starts_with("image/") ? SourceKind::Image : SourceKind::File;
  }
  item.content = std::move(bytes);
  item.source_kind = kind;
  return classify(item);
}

}  // namespace pruv
