#include "support/tiny_florence.h"

#include <map>
#include <mutex>

#include "models/catalog.h"
#include "support/tiny_models.h"
#include "util/enum_names.h"

#ifndef PRUV_TINY_FLORENCE_SCRIPT
#error "PRUV_TINY_FLORENCE_SCRIPT must name make_tiny_florence.py"
#endif

namespace pruv::testing {

namespace {

constexpr EnumName<TinyFlorence> kVariantArgs[] = {{TinyFlorence::Normal, ""},
                                                   {TinyFlorence::LogitsRank2, "logits-rank2"},
                                                   {TinyFlorence::FeaturesRank1, "features-rank1"},
                                                   {TinyFlorence::FeaturesNarrow, "features-narrow"}};

std::string variant_arg(TinyFlorence v) { return std::string(enum_name(kVariantArgs, v, kVariantArgs[0].name)); }

std::mutex g_mutex;
std::map<TinyFlorence, fs::path> g_generated;

std::expected<fs::path, std::string> generated(TinyFlorence v) {
  std::lock_guard lock(g_mutex);
  if (auto it = g_generated.find(v); it != g_generated.end()) return it->second;
  const std::string name = v == TinyFlorence::Normal ? "normal" : variant_arg(v);
  const fs::path final_dir = generated_root("pruv-tiny-florence-", PRUV_TINY_FLORENCE_SCRIPT) / name;
  auto made = generate_once(final_dir, "make_tiny_florence.py " + name, [&](const fs::path& out) {
    std::vector<std::string> args{PRUV_TINY_FLORENCE_SCRIPT, out.string()};
    if (v != TinyFlorence::Normal) args.insert(args.end(), {"--variant", variant_arg(v)});
    return args;
  });
  if (!made) return std::unexpected(made.error());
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
    if (fs::exists(p)) pad_to_floor(p, f.min_size);
  }
  return {};
}

}  // namespace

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
