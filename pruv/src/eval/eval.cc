// Manifest decoding, the run over its items, judging and metrics.
#include "eval/eval.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "util/json.h"
#include "util/try.h"
#include "util/utf8.h"

namespace pruv {
namespace {

using json::Decoder;
using json::Status;
using json::Value;

Status read_gold(const Decoder& dec, const Value& v, Gold& gold) {
  return json::read_object_strict(dec, v, "struct Gold",
                                  {
                                      {"primary", true, json::value_into(dec, gold.primary)},
                                      {"any_of", false, json::value_into(dec, gold.any_of)},
                                      {"labels", false, json::value_into(dec, gold.labels)},
                                      {"ombry_tags", false, json::value_into(dec, gold.ombry_tags)},
                                  });
}

Status read_item(const Decoder& dec, const Value& v, ManifestItem& item) {
  return json::read_object_strict(
      dec, v, "struct ManifestItem",
      {
          {"path", true, json::value_into(dec, item.path)},
          {"kind", true, json::value_into(dec, item.kind)},
          {"gold", true, [&](const Value& x) { return read_gold(dec, x, item.gold); }},
          {"note", false, json::into(item.note, [&dec](const Value& x) { return dec.string(x); })},
      });
}

std::expected<std::string, std::string> read_manifest_text(const std::filesystem::path& path) {
  auto data = read_item_file(path);
  if (!data) return std::unexpected(std::move(data.error().text));
  if (!utf8::is_valid(*data)) return std::unexpected("read " + path.string() + ": stream did not contain valid UTF-8");
  return std::move(*data);
}

// The folder item paths are relative to: the manifest's parent ("" for a
// bare file name), "." when the path has no parent at all.
std::filesystem::path base_folder(const std::filesystem::path& manifest_path) {
  if (manifest_path.empty() || manifest_path == manifest_path.root_path()) return ".";
  return manifest_path.parent_path();
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool is_secret_category(std::string_view id) { return id == "secret_other" || id == "api_key"; }

// The item path padded with blanks to at least 60 characters.
std::string padded(std::string_view s) {
  std::string out(s);
  std::size_t n = utf8::count_scalars(s);
  if (n < 60) out.append(60 - n, ' ');
  return out;
}

template <class Pred>
std::vector<const EvalRow*> select(const EvalReport& report, Pred pred) {
  std::vector<const EvalRow*> out;
  for (const EvalRow& row : report.rows)
    if (pred(row)) out.push_back(&row);
  return out;
}

}  // namespace

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  return json::decode_text<Manifest>(text, [](const Decoder& dec, const Value& root) -> json::Result<Manifest> {
    Manifest m;
    auto st = json::read_object_strict(dec, root, "struct Manifest",
                                       {
                                           {"items", true,
                                            [&](const Value& v) {
                                              return dec.list(v, [&](const Value& x) -> Status {
                                                ManifestItem item;
                                                PRUV_TRY_VOID(read_item(dec, x, item));
                                                m.items.push_back(std::move(item));
                                                return {};
                                              });
                                            }},
                                       });
    if (!st) return std::unexpected(st.error());
    return m;
  });
}

std::optional<SourceKind> manifest_kind(std::string_view kind) {
  if (kind == "file") return SourceKind::File;
  if (kind == "image") return SourceKind::Image;
  if (kind == "string") return SourceKind::String;
  return std::nullopt;
}

std::vector<std::string> missing_required_tags(const std::vector<std::string>& gold_tags,
                                               const ClassificationRecord& record) {
  std::vector<std::string> out;
  for (const std::string& t : gold_tags)
    if (!contains(record.ombry_tags, t)) out.push_back(t);
  return out;
}

std::vector<std::string> top_signals(const std::vector<Provenance>& provenance) {
  std::vector<std::string> out;
  for (const Provenance& p : provenance) {
    if (out.size() == 4) break;
    if (p.score > 0.3f) out.push_back(p.signal + "=" + fixed(p.score, 2));
  }
  return out;
}

EvalRow judge(const std::string& path, const Gold& gold, const ClassificationRecord& record) {
  EvalRow row;
  row.path = path;
  row.gold = gold.primary;
  row.predicted = record.category.primary;
  row.confidence = record.category.confidence;
  row.ok = row.predicted == gold.primary || contains(gold.any_of, row.predicted);
  row.needs_review = record.category.needs_review;
  row.missing_tags = missing_required_tags(gold.ombry_tags, record);
  row.label_ok = std::all_of(gold.labels.begin(), gold.labels.end(),
                             [&](const std::string& l) { return contains(record.labels, l); });
  row.total_ms = record.timing_ms.total;
  row.top_signals = top_signals(record.provenance);
  return row;
}

EvalReport compute_metrics(std::vector<EvalRow> rows) {
  EvalReport r;
  const std::size_t n = rows.size();
  r.items = n;
  std::uint64_t label_ok = 0, tags_ok = 0, review = 0, secret_hits = 0;
  for (const EvalRow& row : rows) {
    if (row.ok) {
      ++r.correct;
      ++r.per_category[row.gold].tp;
    } else {
      ++r.per_category[row.gold].fn_;
      ++r.per_category[row.predicted].fp;
    }
    if (row.label_ok) ++label_ok;
    if (row.missing_tags.empty()) ++tags_ok;
    if (row.needs_review) ++review;
    if (is_secret_category(row.gold)) {
      ++r.secret_items;
      if (is_secret_category(row.predicted)) ++secret_hits;
    }
  }

  float f1_sum = 0.0f;
  std::uint32_t f1_count = 0;
  for (auto& [id, s] : r.per_category) {
    const std::uint32_t pd = s.tp + s.fp;
    const std::uint32_t rd = s.tp + s.fn_;
    s.precision = static_cast<float>(s.tp) / static_cast<float>(pd == 0 ? 1 : pd);
    s.recall = static_cast<float>(s.tp) / static_cast<float>(rd == 0 ? 1 : rd);
    const float sum = s.precision + s.recall;
    s.f1 = sum > 0.0f ? ((2.0f * s.precision) * s.recall) / sum : 0.0f;
    if (rd != 0 && id != "unsorted") {
      f1_sum += s.f1;
      ++f1_count;
    }
  }
  r.macro_f1 = f1_count == 0 ? 0.0f : f1_sum / static_cast<float>(f1_count);

  r.secret_recall = r.secret_items == 0 ? 1.0f : static_cast<float>(secret_hits) / static_cast<float>(r.secret_items);
  const float w = n == 0 ? 1.0f : static_cast<float>(n);
  r.accuracy = static_cast<float>(r.correct) / w;
  r.pii_recall = static_cast<float>(label_ok) / w;
  r.tag_recall = static_cast<float>(tags_ok) / w;
  r.needs_review_rate = static_cast<float>(review) / w;
  r.pii_precision = 1.0f;

  if (n > 0) {
    std::vector<std::uint64_t> ms;
    ms.reserve(n);
    for (const EvalRow& row : rows) ms.push_back(row.total_ms);
    std::sort(ms.begin(), ms.end());
    const double last = static_cast<double>(n - 1);
    r.p50_ms = ms[static_cast<std::size_t>(std::floor(0.5 * last))];
    r.p95_ms = ms[static_cast<std::size_t>(std::floor(0.95 * last))];
  }
  r.rows = std::move(rows);
  return r;
}

std::vector<const EvalRow*> missed_rows(const EvalReport& report) {
  return select(report, [](const EvalRow& r) { return !r.ok; });
}

std::vector<const EvalRow*> rows_missing_tags(const EvalReport& report) {
  return select(report, [](const EvalRow& r) { return !r.missing_tags.empty(); });
}

std::vector<const EvalRow*> secret_rows(const EvalReport& report) {
  return select(report, [](const EvalRow& r) { return is_secret_category(r.gold); });
}

void write_progress_to_stderr(std::string_view text) { (void)files::write_stderr(text); }

std::expected<EvalReport, std::string> run_eval(const Pipeline& pipeline, const std::filesystem::path& manifest_path,
                                                std::optional<std::size_t> limit, const ProgressSink& progress) {
  PRUV_TRY(std::string text, read_manifest_text(manifest_path));
  auto manifest = parse_manifest(text);
  if (!manifest) return std::unexpected("parse manifest: " + manifest.error());

  const std::filesystem::path base = base_folder(manifest_path);
  std::size_t n = manifest->items.size();
  if (limit && *limit < n) n = *limit;

  std::vector<EvalRow> rows;
  rows.reserve(n);
  std::vector<std::string> refused;
  for (std::size_t i = 0; i < n; ++i) {
    const ManifestItem& item = manifest->items[i];
    std::optional<SourceKind> kind = manifest_kind(item.kind);
    if (!kind) return std::unexpected(item.path + ": unknown kind " + item.kind);
    progress("\r  [" + std::to_string(i + 1) + "/" + std::to_string(n) + "] " +
             padded(utf8::visible_controls(item.path)));
    auto bytes = read_item_file(base / std::filesystem::path(item.path));
    if (!bytes) {
      if (!bytes.error().refused) return std::unexpected(std::move(bytes.error().text));
      refused.push_back(std::move(bytes.error().text));
      continue;
    }
    rows.push_back(judge(item.path, item.gold, pipeline.classify_file_bytes(std::move(*bytes), *kind)));
  }
  progress("\n");
  EvalReport report = compute_metrics(std::move(rows));
  report.refused = std::move(refused);
  return report;
}

}  // namespace pruv
