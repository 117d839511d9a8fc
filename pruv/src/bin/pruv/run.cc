#include "bin/pruv/run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "models/catalog.h"
#include "models/download/download.h"
#include "util/utf8.h"

namespace pruv::cli {

namespace {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Reads all of standard input; a closed or missing handle reads as empty.
std::expected<std::string, std::string> read_stdin_bytes() {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EBADF) break;
    return std::unexpected(os_error_text(errno));
  }
  return out;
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
  return "  " + pad_right(row.name, 24) + " " + pad_right(row.task, 26) + " " + size + " MB  " +
         std::string(state) + "  [" + row.license + "]\n";
}

RunResult run_models(const Models& args) {
  const std::filesystem::path dir = models_dir();
  if (const auto* dl = std::get_if<Download>(&args.command)) {
    write_stderr("model cache: " + dir.string() + "\n");
    if (auto r = download_default_models(dir, false); !r) return r;
    if (dl->enrich || dl->gpu)
      if (auto r = download_enrichment_models(dir, false); !r) return r;
    if (dl->gpu)
      if (auto r = download_gpu_models(dir, false); !r) return r;
    write_stderr("all models present.\n");
    return {};
  }
  if (std::holds_alternative<ModelsStatus>(args.command)) {
    std::string out = "model cache: " + dir.string() + "\n";
    for (const ModelStatus& row : model_status_list(dir)) out += status_row(row, row.present ? "present" : "MISSING");
    const ModelStatus enrich = enrichment_status(dir);
    out += status_row(enrich, enrich.present ? "present" : "optional");
    out += "  " + pad_right("directml-gpu", 24) + " " + pad_right("enrichment vision (gpu)", 26) + " " +
           std::string(9, ' ') + "      " + (gpu_vision_ready(dir) ? "present" : "optional") + "\n";
    return write_stdout(out);
  }
  return write_stdout(dir.string() + "\n");
}

RunResult not_implemented(std::string_view command) {
  return std::unexpected("not implemented yet: " + std::string(command));
}

}  // namespace

RunResult write_stdout(std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int err = n < 0 ? errno : EIO;
    return std::unexpected("write stdout: " + os_error_text(err));
  }
  return {};
}

void write_stderr(std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

std::expected<Pipeline, std::string> build_pipeline(bool offline, bool no_ml, bool no_ocr, bool no_image_tags,
                                                    bool vectors, bool enrich, EnrichDetail enrich_detail,
                                                    bool enrich_objects, bool gpu) {
  const std::filesystem::path dir = models_dir();
  if (!no_ml && !offline) {
    std::size_t missing = 0;
    for (const ModelStatus& row : model_status_list(dir))
      if (!row.present) ++missing;
    if (missing > 0) {
      write_stderr("first run: downloading " + std::to_string(missing) + " model(s) to " + dir.string() +
                   " (one-time, ~750 MB total; use --offline to skip)\n");
      if (auto r = download_default_models(dir, false); !r) return std::unexpected(r.error());
    }
    if (enrich) {
      if (!enrichment_status(dir).present) {
        write_stderr("--enrich: downloading the Florence-2 enrichment model (~235 MB, one-time)\n");
        if (auto r = download_enrichment_models(dir, false); !r) return std::unexpected(r.error());
      }
      if (gpu && !gpu_vision_ready(dir)) {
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
  Pipeline pipeline = Pipeline::create(opts);
  for (const std::string& w : pipeline.warnings) write_stderr("warning: " + w + "\n");
  return pipeline;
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
  auto pipeline = build_pipeline(args.offline, args.no_ml, args.no_ocr, args.no_image_tags, args.vectors,
                                 args.enrich, detail_from(args.enrich_detail), args.enrich_objects, args.gpu);
  if (!pipeline) return std::unexpected(pipeline.error());

  std::vector<ClassificationRecord> records;
  if (args.text) {
    InputItem item;
    item.content = *args.text;
    item.source_kind = SourceKind::String;
    records.push_back(pipeline->classify(item));
  }
  if (args.stdin_) {
    auto bytes = read_stdin_bytes();
    if (!bytes) return std::unexpected(bytes.error());
    records.push_back(classify_stdin(*pipeline, std::move(*bytes)));
  }
  const SourceKind kind = kind_from(args.kind);
  for (const auto& path : args.paths) {
    auto rec = pipeline->classify_path(path, kind);
    if (!rec) return std::unexpected(rec.error());
    records.push_back(std::move(*rec));
  }
  for (const ClassificationRecord& rec : records) {
    std::string text = rec.to_json(args.compact);
    text.push_back('\n');
    if (auto w = write_stdout(text); !w) return w;
  }
  return {};
}

RunResult run(const Cli& cli) {
  struct Dispatch {
    RunResult operator()(const Classify& c) const { return run_classify(c); }
    RunResult operator()(const Embed&) const { return not_implemented("embed"); }
    RunResult operator()(const Models& m) const { return run_models(m); }
    RunResult operator()(const Eval&) const { return not_implemented("eval"); }
    RunResult operator()(const Doctor&) const { return not_implemented("doctor"); }
    RunResult operator()(const TaxonomyCmd&) const { return not_implemented("taxonomy"); }
    RunResult operator()(const Rules&) const { return not_implemented("rules"); }
    RunResult operator()(const Tags&) const { return not_implemented("tags"); }
  };
  return std::visit(Dispatch{}, cli.command);
}

int main_entry(std::span<const std::string> args) {
  // A closed reader of our output must not kill the process: writes then fail
  // with EPIPE and are reported as errors.
  std::signal(SIGPIPE, SIG_IGN);
  ParseOutcome parsed = parse(args);
  if (parsed.kind != ParseOutcome::Kind::Command) {
    if (parsed.to_stdout) {
      if (auto w = write_stdout(parsed.text); !w) {
        write_stderr("error: " + w.error() + "\n");
        return 1;
      }
    } else {
      write_stderr(parsed.text);
    }
    return parsed.status;
  }
  RunResult r = run(parsed.cli);
  if (!r) {
    write_stderr("error: " + r.error() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace pruv::cli
