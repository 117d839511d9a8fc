#include "support/tiny_florence.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>

#include "models/catalog.h"
#include "support/tiny_models.h"

#ifndef PRUV_TINY_FLORENCE_SCRIPT
#error "PRUV_TINY_FLORENCE_SCRIPT must name make_tiny_florence.py"
#endif

namespace pruv::testing {

namespace {

const char* variant_arg(TinyFlorence v) {
  switch (v) {
    case TinyFlorence::Normal:
      return "";
    case TinyFlorence::LogitsRank2:
      return "logits-rank2";
    case TinyFlorence::FeaturesRank1:
      return "features-rank1";
    case TinyFlorence::FeaturesNarrow:
      return "features-narrow";
  }
  return "";
}

std::mutex g_mutex;
std::map<TinyFlorence, fs::path> g_generated;

// Generated sets are shared between test processes through a folder keyed
// by the script's content.
std::expected<fs::path, std::string> generated(TinyFlorence v) {
  std::lock_guard lock(g_mutex);
  if (auto it = g_generated.find(v); it != g_generated.end()) return it->second;
  const std::string script = read_file(PRUV_TINY_FLORENCE_SCRIPT);
  const fs::path root = fs::temp_directory_path() / ("pruv-tiny-florence-" + std::to_string(::getuid()) + "-" +
                                                     std::to_string(std::hash<std::string>{}(script)));
  const std::string name = v == TinyFlorence::Normal ? "normal" : variant_arg(v);
  const fs::path final_dir = root / name;
  std::error_code ec;
  if (!fs::exists(final_dir / "done", ec)) {
    TempDir work;
    const fs::path out = work / "out";
    std::vector<std::string> args{PRUV_TINY_FLORENCE_SCRIPT, out.string()};
    if (v != TinyFlorence::Normal) args.insert(args.end(), {"--variant", variant_arg(v)});
    ChildResult r = run_program("/usr/bin/python3", args);
    if (r.status != 0) return std::unexpected("make_tiny_florence.py " + name + " failed: " + r.output);
    write_file(out / "done", "");
    fs::create_directories(root, ec);
    fs::rename(out, final_dir, ec);  // another process may have won the race: fine
    if (!fs::exists(final_dir / "done", ec))
      return std::unexpected("cannot place the generated models in " + final_dir.string());
  }
  g_generated.emplace(v, final_dir);
  return final_dir;
}

std::expected<void, std::string> copy_set(const fs::path& from, const fs::path& to, bool padded) {
  std::error_code ec;
  fs::create_directories(to, ec);
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    const fs::path name = entry.path().filename();
    if (name.extension() != ".onnx" && name.extension() != ".json") continue;
    if (name == "tiny-florence.json") continue;
    fs::copy_file(entry.path(), to / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected("copy " + name.string() + ": " + ec.message());
  }
  if (!padded) return {};
  for (const ModelFile& f : FLORENCE_2_BASE.files) {
    const fs::path p = to / f.name;
    if (!fs::exists(p)) continue;
    if (p.extension() == ".onnx") {
      pad_onnx_sparse(p, f.min_size);
    } else {
      const auto size = fs::file_size(p);
      if (size < f.min_size) {
        std::ofstream out(p, std::ios::binary | std::ios::app);
        out << std::string(f.min_size - size, ' ');
      }
    }
  }
  return {};
}

std::string varint(std::uintmax_t n) {
  std::string out;
  do {
    auto b = static_cast<unsigned char>(n & 0x7F);
    n >>= 7;
    out.push_back(static_cast<char>(n ? (b | 0x80) : b));
  } while (n);
  return out;
}

}  // namespace

void pad_onnx_sparse(const fs::path& path, std::uintmax_t min_size) {
  const std::uintmax_t size = fs::file_size(path);
  if (size >= min_size) return;
  // Field 6 (doc_string), wire type 2: tag 0x32, payload length, payload.
  std::uintmax_t length = 0;
  for (std::uintmax_t header = 1; header <= 10; ++header) {
    if (min_size < size + 1 + header) break;
    const std::uintmax_t candidate = min_size - size - 1 - header;
    if (varint(candidate).size() == header) {
      length = candidate;
      break;
    }
  }
  const std::string head = "\x32" + varint(length);
  {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << head;
  }
  fs::resize_file(path, size + head.size() + length);
}

std::expected<void, std::string> write_tiny_florence(const fs::path& models_dir, bool padded, TinyFlorence variant) {
  auto normal = generated(TinyFlorence::Normal);
  if (!normal) return std::unexpected(normal.error());
  if (auto r = copy_set(*normal, models_dir, padded); !r) return r;
  if (variant == TinyFlorence::Normal) return {};
  auto broken = generated(variant);
  if (!broken) return std::unexpected(broken.error());
  return copy_set(*broken, models_dir, padded);
}

image::Image solid_image(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  image::Image img = image::Image::blank(width, height, image::PixelFormat::Rgb8);
  for (std::size_t i = 0; i + 2 < img.pixels8.size(); i += 3) {
    img.pixels8[i] = r;
    img.pixels8[i + 1] = g;
    img.pixels8[i + 2] = b;
  }
  return img;
}

std::string solid_png(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  auto png = image::encode_png(solid_image(width, height, r, g, b));
  if (!png) return std::string();
  return std::string(png->begin(), png->end());
}

}  // namespace pruv::testing
