#include "bin/pruv/run.h"

#include <algorithm>
#include <cstdio>

#include "eval/eval.h"
#include "image/image.h"
#include "models/catalog.h"
#include "models/download/download.h"
#include "ocr/ocr.h"
#include "platform/files.h"
#include "platform/process.h"
#include "rules/user_rules.h"
#include "runtime/runtime.h"
#include "stage_b/encoder/encoder.h"
#include "taxonomy/tags.h"
#include "taxonomy/taxonomy.h"
#include "util/json_writer.h"
#include "util/utf8.h"

namespace pruv::cli {

namespace {

using utf8::visible_controls;

// One "error: " line per refused item; the last is the command's own error,
// so that the command ends with status 1.
RunResult refused_items(std::vector<std::string> errors) {
  if (errors.empty()) return {};
  for (std::size_t k = 0; k + 1 < errors.size(); ++k) write_message("error: ", errors[k]);
  return std::unexpected(std::move(errors.back()));
}

// Reads all of standard input, under the item size limit; a closed or
// missing handle reads as empty.
std::expected<std::string, ItemReadError> read_stdin_bytes() {
  auto bytes = files::read_stdin(MAX_ITEM_BYTES);
  if (bytes) return std::move(*bytes);
  const files::ReadError& e = bytes.error();
  if (e.kind == files::ReadError::Kind::System)
    return std::unexpected(ItemReadError{files::os_error_text(e.err), false});
  return std::unexpected(ItemReadError{"read standard input: " + e.text, true});
}

SourceKind kind_from(std::string_view k) {
  if (k == "string") return SourceKind::String;
  if (k == "image") return SourceKind::Image;
  if (k == "file") return SourceKind::File;
  return SourceKind::Auto;
}

EnrichDetail detail_from(std::string_view d) {
  if (d == "brief") return EnrichDetail::Brief;
  if (d == "full") return EnrichDetail::Full;
  return EnrichDetail::Standard;
}

// {:<N}: the value padded with blanks on the right to at least N characters.
std::string pad_right(std::string_view v, std::size_t n) {
  std::string out(v);
  const std::size_t chars = utf8::count_scalars(v);
  if (chars < n) out.append(n - chars, ' ');
  return out;
}

std::string status_row(const ModelStatus& row, std::string_view state) {
  char size[64];
  std::snprintf(size, sizeof size, "%9.1f", static_cast<double>(row.size) / 1e6);
  return "  " + pad_right(row.name, 24) + " " + pad_right(row.task, 26) + " " + size + " MB  " + std::string(state) +
         "  [" + row.license + "]\n";
}

RunResult run_models(const Models& args) {
  const std::filesystem::path dir = models_dir();
  if (const auto* dl = std::get_if<Download>(&args.command)) {
    write_message("model cache: ", dir.string());
    // Nothing is fetched for a GPU download that cannot succeed here.
    if (dl->gpu)
      if (auto r = gpu_download_available(); !r) return r;
    if (auto r = download_default_models(dir, false); !r) return r;
    if (dl->enrich || dl->gpu)
      if (auto r = download_enrichment_models(dir, false); !r) return r;
    if (dl->gpu)
      if (auto r = download_gpu_models(dir, false); !r) return r;
    write_stderr("all models present.\n");
    return {};
  }
  if (std::holds_alternative<ModelsStatus>(args.command)) {
    std::string out = "model cache: " + visible_controls(dir.string()) + "\n";
    for (const ModelStatus& row : model_status_list(dir)) out += status_row(row, row.present ? "present" : "MISSING");
    const ModelStatus enrich = enrichment_status(dir);
    out += status_row(enrich, enrich.present ? "present" : "optional");
    out += "  " + pad_right("directml-gpu", 24) + " " + pad_right("enrichment vision (gpu)", 26) + " " +
           std::string(9, ' ') + "      " + (gpu_vision_ready(dir) ? "present" : "optional") + "\n";
    return write_stdout(out);
  }
  return write_stdout(dir.string() + "\n");
}

// {:>N}: the value padded with blanks on the left to at least N characters.
std::string pad_left(std::string_view v, std::size_t n) {
  const std::size_t chars = utf8::count_scalars(v);
  std::string out;
  if (chars < n) out.append(n - chars, ' ');
  out += v;
  return out;
}

// {:.N} of an f32, rounded from its exact binary value, ties to even.
std::string fixed(float v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
  return buf;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k) out += sep;
    out += items[k];
  }
  return out;
}

RunResult run_taxonomy() {
  const Taxonomy tax = Taxonomy::load(models_dir());
  std::string out =
      "taxonomy v" + visible_controls(tax.version) + " (" + std::to_string(tax.categories.size()) + " categories)\n";
  out += pad_right("category", 16) + " " + pad_right("modality", 8) + " " + pad_left("threshold", 9) + "  " +
         pad_right("ombry_tags", 20) + " detector\n";
  for (const Category& c : tax.categories) {
    std::string detector = "rules";
    if (!c.clip_prompts.empty())
      detector = "clip\u00d7" + std::to_string(c.clip_prompts.size());
    else if (!c.prototypes.empty())
      detector = "head\u00d7" + std::to_string(c.prototypes.size());
    out += pad_right(visible_controls(c.id), 16) + " " + pad_right(modality_name(c.modality), 8) + " " +
           pad_left(fixed(c.threshold, 2), 9) + "  " + pad_right(visible_controls(join(c.ombry_tags, ",")), 20) + " " +
           detector + "\n";
  }
  for (const Label& l : tax.labels)
    out += "label: " + pad_right(visible_controls(l.id), 16) +
           " ombry_tags=" + visible_controls(join(l.ombry_tags, ",")) + "\n";
  if (tax.image_tags) {
    std::vector<std::string> ids;
    for (const ImageTag& t : tax.image_tags->tags) ids.push_back(t.id);
    out += "image content tags (threshold " + fixed(tax.image_tags->threshold, 2) +
           "): " + visible_controls(join(ids, ", ")) + "\n";
  }
  return write_stdout(out);
}

// Loads the taxonomy and the user rules, printing the rule warnings.
LoadedRules load_rules_with_warnings(const std::filesystem::path& dir) {
  const Taxonomy tax = Taxonomy::load(dir);
  LoadedRules loaded = load_user_rules(dir, tax);
  for (const std::string& w : loaded.warnings) write_message("warning: ", w);
  return loaded;
}

RunResult run_rules(const Rules& args) {
  const std::filesystem::path dir = models_dir();
  const std::filesystem::path path = user_rules_path(dir);
  if (!args.command) {
    const LoadedRules loaded = load_rules_with_warnings(dir);
    if (loaded.rules.empty())
      return write_stdout("no user rules. Create " + visible_controls(path.string()) + " with `pruv rules init`.\n");
    std::string out = std::to_string(loaded.rules.size()) + " rule(s) from " + visible_controls(path.string()) + ":\n";
    for (const UserRule& r : loaded.rules) {
      out += "  " + pad_right(visible_controls(r.name), 20) + " tags=[" + visible_controls(join(r.tags, ",")) + "]";
      if (r.category) out += "  \u2192 category " + visible_controls(*r.category) + " (" + fixed(r.confidence, 2) + ")";
      out += "\n";
    }
    return write_stdout(out);
  }
  if (std::holds_alternative<RulesInit>(*args.command)) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !ec) return std::unexpected(path.string() + " already exists");
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(files::os_error_text(ec));
    // Through a temporary file: a failed write (a full disk) leaves no file
    // behind, so a later `init` can still write one.
    if (auto w = files::write_file_atomic(path, sample_user_rules(), 0644); !w)
      return std::unexpected(files::os_error_text(w.error()));
    return write_stdout("sample rules written to " + visible_controls(path.string()) + "\n");
  }
  const std::string& text = std::get<RulesTest>(*args.command).text;
  const LoadedRules loaded = load_rules_with_warnings(dir);
  const AppliedRules applied = apply_user_rules(loaded.rules, text);
  std::string out =
      "tags: " + (applied.tags.empty() ? std::string("(none)") : visible_controls(join(applied.tags, ", "))) + "\n";
  for (const Signal& s : applied.signals)
    out += "category vote: " + visible_controls(s.category) + " " + fixed(s.score, 2) + " (" +
           visible_controls(s.reason) + ")\n";
  return write_stdout(out);
}

RunResult run_tags(const Tags& args) {
  const std::filesystem::path dir = models_dir();
  const Taxonomy tax = Taxonomy::load(dir);
  auto encoder = TextEncoder::load_default(dir);
  if (!encoder) return std::unexpected(encoder.error());
  const std::vector<std::string> tags = all_tags(tax);
  std::vector<std::string> texts;
  texts.reserve(tags.size());
  for (const std::string& t : tags) {
    const auto gloss = tag_gloss(t);
    texts.emplace_back(gloss ? std::string(*gloss) : t);
  }
  auto vectors = encoder->embed_documents(texts);
  if (!vectors) return std::unexpected(vectors.error());
  json::Node table = json::Node::object();
  table["model_version"] = json::Node(encoder->model);
  table["dim"] = json::Node(static_cast<std::uint64_t>(encoder->dim));
  table["gloss_hash"] = json::Node(tag_gloss_hash(tax));
  json::Node rows = json::Node::array();
  for (std::size_t k = 0; k < tags.size() && k < vectors->size(); ++k)
    rows.push_back(tag_vector_row(tags[k], (*vectors)[k]));
  table["tags"] = std::move(rows);
  return write_stdout(json::to_string(table, !args.vectors.compact) + "\n");
}

std::string vector_json(const std::string& model, const std::vector<float>& vec, bool compact) {
  json::Node obj = json::Node::object();
  obj["dim"] = json::Node(static_cast<std::uint64_t>(vec.size()));
  obj["model"] = json::Node(model);
  json::Node arr = json::Node::array();
  for (float f : vec) arr.push_back(json::Node(f));
  obj["vector"] = std::move(arr);
  return json::to_string(obj, !compact) + "\n";
}

RunResult run_embed(const Embed& args) {
  auto embedder = QueryEmbedder::load(models_dir());
  if (!embedder) return std::unexpected(embedder.error());
  const std::string model = embedder->model;
  if (args.serve) {
    std::string pending;
    char buf[65536];
    bool eof = false;
    while (!eof) {
      const auto n = files::read_stdin_some(buf);
      if (!n) return std::unexpected(files::os_error_text(n.error()));
      // What is pending holds no line feed: only the new bytes are searched.
      const std::size_t unsearched = pending.size();
      if (*n == 0)
        eof = true;
      else
        pending.append(buf, *n);
      // Answer every complete line (and the last one at the end of input).
      std::size_t start = 0;
      for (;;) {
        std::size_t nl = pending.find('\n', std::max(start, unsearched));
        std::string_view line;
        if (nl != std::string::npos) {
          line = std::string_view(pending).substr(start, nl - start);
        } else if (eof && start < pending.size()) {
          line = std::string_view(pending).substr(start);
          nl = pending.size() - 1;
        } else {
          break;
        }
        start = nl + 1;
        if (nl < pending.size() && pending[nl] == '\n' && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!utf8::is_valid(line)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
        if (utf8::trim(line).empty()) continue;
        auto vec = embedder->embed(line);
        if (!vec) return std::unexpected(vec.error());
        if (auto w = print_vector(model, *vec, true); !w) return w;
      }
      pending.erase(0, start);
      // A line without end is refused, like an item without end.
      if (pending.size() > MAX_ITEM_BYTES)
        return std::unexpected("read standard input: a line longer than " + std::to_string(MAX_ITEM_BYTES >> 20) +
                               " MiB");
    }
    return {};
  }
  if (!args.query) return std::unexpected(std::string("embed: pass --query or --serve"));
  auto vec = embedder->embed(*args.query);
  if (!vec) return std::unexpected(vec.error());
  return print_vector(model, *vec, args.compact);
}

std::string present_mb(const ModelStatus& row) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "present (%.1f MB)", static_cast<double>(row.size) / 1e6);
  return buf;
}

// The self-tests of doctor: name, input, whether it runs, how it passes.
struct SelfTest {
  std::string name;
  InputItem input;
  bool runs = true;
  bool (*passes)(const ClassificationRecord&);
};

RunResult run_doctor() {
  const std::filesystem::path dir = models_dir();
  std::string out = "pruv doctor\n  model cache : " + visible_controls(dir.string()) + "\n";
  bool all_present = true;
  for (const ModelStatus& row : model_status_list(dir)) {
    out += "  " + pad_right(row.name, 24) + " " + (row.present ? present_mb(row) : std::string("MISSING")) + "\n";
    all_present = all_present && row.present;
  }
  const ModelStatus enrich = enrichment_status(dir);
  out += "  " + pad_right(enrich.name, 24) + " " + (enrich.present ? present_mb(enrich) : "not downloaded") +
         " (optional)\n";
  out += "  " + pad_right("directml-gpu", 24) + " " + (gpu_vision_ready(dir) ? "present" : "not downloaded") +
         " (optional, win-x64)\n";
  if (!all_present) out += "  \u2192 run `pruv models download` (or any classify, which auto-downloads)\n";
  out += "  loading pipeline \u2026 ";
  if (auto w = write_stdout(out); !w) return w;

  PipelineOptions opts;
  opts.models_dir = dir;
  // The runtime is checked whatever model stages are present: a pipeline
  // loads it only for a stage that runs on it.
  (void)runtime_init(false, dir);
  const Pipeline pipeline = Pipeline::create(opts);
  out = std::string("ok (text-ml=") + (pipeline.text_head ? "true" : "false") +
        ", image-ml=" + (pipeline.image_classifier ? "true" : "false") + ", ocr=" + (pipeline.ocr ? "true" : "false") +
        ")\n";
  if (pipeline.ocr) {
    // Which engine reads images, and for PP-OCR how its text boxes are drawn.
    out += "  ocr engine : " + pipeline.ocr->model;
    if (const auto* pp = std::get_if<PpOcrEngine>(&pipeline.ocr->engine)) {
      out += " (text boxes: " + std::string(box_geometry_name(pp->geometry)) + ")";
    }
    out += "\n";
  }
  for (const std::string& w : pipeline.warnings) out += "  warning: " + visible_controls(w) + "\n";
  if (auto w = write_stdout(out); !w) return w;

  std::vector<SelfTest> tests;
  tests.push_back({"secret detection", InputItem{"AKIAIOSFODNN7EXAMPLE", SourceKind::String}, true,
                   [](const ClassificationRecord& r) { return r.category.primary == "api_key"; }});
  tests.push_back({"url detection", InputItem{"https://docs.rs.org/x", SourceKind::String}, true,
                   [](const ClassificationRecord& r) { return r.category.primary == "url"; }});
  tests.push_back({"text head", InputItem{"hey are you coming tonight? we're meeting at 8", SourceKind::String},
                   pipeline.text_head != nullptr, [](const ClassificationRecord& r) {
                     return !r.category.scores.empty() && r.embeddings.text.has_value();
                   }});
  if (pipeline.image_classifier) {
    image::Image gray = image::Image::blank(64, 64, image::PixelFormat::Rgb8);
    gray.pixels8.assign(64 * 64 * 3, 128);
    auto png = image::encode_png(gray);
    if (!png) return std::unexpected(png.error());
    tests.push_back({"image pipeline", InputItem{std::string(png->begin(), png->end()), SourceKind::Image}, true,
                     [](const ClassificationRecord& r) { return !r.category.scores.empty(); }});
  }
  for (const SelfTest& t : tests) {
    if (!t.runs) continue;
    const ClassificationRecord rec = pipeline.classify(t.input);
    const bool ok = t.passes(rec);
    if (auto w = write_stdout("  self-test: " + t.name + " \u2026 " + (ok ? "ok" : "FAILED") + "\n"); !w) return w;
    if (!ok) return std::unexpected("self-test failed: " + t.name);
  }
  return write_stdout("  all checks passed.\n");
}

}  // namespace

json::Node tag_vector_row(std::string_view tag, const std::vector<float>& vec) {
  json::Node row = json::Node::object();
  row["tag"] = json::Node(tag);
  json::Node arr = json::Node::array();
  for (float f : vec) arr.push_back(json::Node(f));
  row["vec"] = std::move(arr);
  return row;
}

RunResult print_vector(const std::string& model, const std::vector<float>& vec, bool compact) {
  return write_stdout(vector_json(model, vec, compact));
}

RunResult write_stdout(std::string_view text) {
  if (auto w = files::write_stdout(text); !w)
    return std::unexpected("write stdout: " + files::os_error_text(w.error()));
  return {};
}

void write_stderr(std::string_view text) { (void)files::write_stderr(text); }

void write_message(std::string_view prefix, std::string_view text) {
  write_stderr(std::string(prefix) + visible_controls(text) + "\n");
}

// Keeps `pipeline` until the process exits, never torn down: the exit
// releases its memory at once, where freeing the OCR engine's structures
// one by one takes longer than reading a small image.  The list stays
// reachable, so leak checkers do not count it.
const Pipeline& kept_until_exit(Pipeline pipeline) {
  static auto* kept = new std::vector<std::unique_ptr<Pipeline>>();
  kept->push_back(std::make_unique<Pipeline>(std::move(pipeline)));
  return *kept->back();
}

std::expected<const Pipeline*, std::string> build_pipeline(bool offline, bool no_ml, bool no_ocr, bool no_image_tags,
                                                           bool vectors, bool enrich, EnrichDetail enrich_detail,
                                                           bool enrich_objects, bool gpu) {
  const std::filesystem::path dir = models_dir();
  if (!no_ml && !offline) {
    std::size_t missing = 0;
    for (const ModelStatus& row : model_status_list(dir))
      if (!row.present) ++missing;
    // A download that cannot start is the error, before any is announced.
    if (missing > 0 || (enrich && !enrichment_status(dir).present)) {
      if (auto r = download_available(); !r) return std::unexpected(r.error());
    }
    if (missing > 0) {
      write_stderr("first run: downloading " + std::to_string(missing) + " model(s) to " +
                   visible_controls(dir.string()) + " (one-time, ~750 MB total; use --offline to skip)\n");
      if (auto r = download_default_models(dir, false); !r) return std::unexpected(r.error());
    }
    if (enrich) {
      if (!enrichment_status(dir).present) {
        write_stderr("--enrich: downloading the Florence-2 enrichment model (~235 MB, one-time)\n");
        if (auto r = download_enrichment_models(dir, false); !r) return std::unexpected(r.error());
      }
      // Where the GPU build cannot be had at all, nothing is announced or
      // fetched: the engine warns and runs on the CPU, as it does offline.
      if (gpu && !gpu_vision_ready(dir) && gpu_download_available()) {
        write_stderr("--gpu: downloading the DirectML runtime + fp16 vision model (~190 MB, one-time)\n");
        if (auto r = download_gpu_models(dir, false); !r) return std::unexpected(r.error());
      }
    }
  }
  PipelineOptions opts;
  opts.models_dir = dir;
  opts.ml = !no_ml;
  opts.ocr = !no_ml && !no_ocr;
  opts.image_tags = !no_image_tags;
  opts.enrich = enrich;
  opts.enrich_objects = enrich_objects;
  opts.gpu = gpu;
  opts.vectors = vectors;
  opts.enrich_detail = enrich_detail;
  const Pipeline& pipeline = kept_until_exit(Pipeline::create(opts));
  for (const std::string& w : pipeline.warnings) write_message("warning: ", w);
  return &pipeline;
}

ClassificationRecord classify_stdin(const Pipeline& pipeline, std::string bytes) {
  InputItem item;
  item.content = std::move(bytes);
  item.source_kind = SourceKind::String;
  return pipeline.classify(item);
}

RunResult run_classify(const Classify& args) {
  if (args.paths.empty() && !args.text && !args.stdin_)
    return std::unexpected(std::string("nothing to classify: pass paths, --text, or --stdin"));
  auto pipeline = build_pipeline(args.offline, args.no_ml, args.no_ocr, args.no_image_tags, args.vectors, args.enrich,
                                 detail_from(args.enrich_detail), args.enrich_objects, args.gpu);
  if (!pipeline) return std::unexpected(pipeline.error());

  std::vector<ClassificationRecord> records;
  // Items left unread because they have no end or are too large: each gets
  // its error, the others are still classified and printed.
  std::vector<std::string> refused;
  if (args.text) {
    InputItem item;
    item.content = *args.text;
    item.source_kind = SourceKind::String;
    records.push_back((*pipeline)->classify(item));
  }
  if (args.stdin_) {
    auto bytes = read_stdin_bytes();
    if (bytes)
      records.push_back(classify_stdin(**pipeline, std::move(*bytes)));
    else if (bytes.error().refused)
      refused.push_back(std::move(bytes.error().text));
    else
      return std::unexpected(std::move(bytes.error().text));
  }
  const SourceKind kind = kind_from(args.kind);
  for (const auto& path : args.paths) {
    auto bytes = read_item_file(path);
    if (bytes)
      records.push_back((*pipeline)->classify_file_bytes(std::move(*bytes), kind));
    else if (bytes.error().refused)
      refused.push_back(std::move(bytes.error().text));
    else {
      // A file that cannot be read ends the command; the items refused
      // before it still get their errors.
      refused.push_back(std::move(bytes.error().text));
      return refused_items(std::move(refused));
    }
  }
  for (const ClassificationRecord& rec : records) {
    std::string text = rec.to_json(args.compact);
    text.push_back('\n');
    if (auto w = write_stdout(text); !w) return w;
  }
  return refused_items(std::move(refused));
}

RunResult run_eval(const Eval& args) {
  auto pipeline =
      build_pipeline(args.offline, args.no_ml, false, false, false, false, EnrichDetail::Standard, false, false);
  if (!pipeline) return std::unexpected(pipeline.error());
  auto refused = run_eval_command(**pipeline, EvalCommand{args.manifest, args.report, args.json, args.limit});
  if (!refused) return std::unexpected(std::move(refused.error()));
  return refused_items(std::move(*refused));
}

RunResult run(const Cli& cli) {
  struct Dispatch {
    RunResult operator()(const Classify& c) const { return run_classify(c); }
    RunResult operator()(const Embed& e) const { return run_embed(e); }
    RunResult operator()(const Models& m) const { return run_models(m); }
    RunResult operator()(const Eval& e) const { return run_eval(e); }
    RunResult operator()(const Doctor&) const { return run_doctor(); }
    RunResult operator()(const TaxonomyCmd&) const { return run_taxonomy(); }
    RunResult operator()(const Rules& r) const { return run_rules(r); }
    RunResult operator()(const Tags& t) const { return run_tags(t); }
  };
  return std::visit(Dispatch{}, cli.command);
}

int main_entry(std::span<const std::string> args) {
  // A closed reader of our output must not kill the process: writes then fail
  // with EPIPE and are reported as errors.
  platform::ignore_broken_pipe();
  ParseOutcome parsed = parse(args);
  if (parsed.kind != ParseOutcome::Kind::Command) {
    if (parsed.to_stdout) {
      if (auto w = write_stdout(parsed.text); !w) {
        write_message("error: ", w.error());
        return 1;
      }
    } else {
      write_stderr(parsed.text);
    }
    return parsed.status;
  }
  RunResult r = run(parsed.cli);
  if (!r) {
    write_message("error: ", r.error());
    return 1;
  }
  return 0;
}

}  // namespace pruv::cli
