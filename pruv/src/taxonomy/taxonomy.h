#pragma once
// The engine's vocabulary of outcomes: categories, labels and the image tag
// bank, read from "taxonomy.json" in the models directory or taken from the
// built-in default compiled into the program.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pruv {

enum class Modality : std::uint8_t {
  Text,
  Image,
  File,
  Any,
};

// "text", "image", "file" or "any".
std::string_view modality_name(Modality m);

struct Category {
  std::string id;
  Modality modality = Modality::Any;
  float threshold = 0.0f;
  std::vector<std::string> ombry_tags;
  std::vector<std::string> clip_prompts;
  std::vector<std::string> prototypes;

  friend bool operator==(const Category&, const Category&) = default;
};

struct Label {
  std::string id;
  std::vector<std::string> ombry_tags;

  friend bool operator==(const Label&, const Label&) = default;
};

struct ImageTag {
  std::string id;
  std::vector<std::string> prompts;

  friend bool operator==(const ImageTag&, const ImageTag&) = default;
};

struct ImageTagBank {
  float threshold = 0.0f;
  float temperature = 10.0f;
  std::vector<std::string> background_prompts;
  std::vector<ImageTag> tags;

  friend bool operator==(const ImageTagBank&, const ImageTagBank&) = default;
};

struct Taxonomy {
  std::string version;
  std::string notes;
  std::vector<Category> categories;
  std::vector<Label> labels;
  std::optional<ImageTagBank> image_tags;

  // Reads "taxonomy.json" from the models directory.  A missing or unreadable
  // file (or one that is not UTF-8) silently gives the built-in taxonomy; a
  // file that does not decode prints
  // "warning: ignoring invalid {path}: {error}" to standard error and gives
  // the built-in taxonomy.  Never fails.
  static Taxonomy load(const std::filesystem::path& models_dir);

  // Decodes one taxonomy JSON text; the error is the decoder's description
  // ending in " at line {} column {}".
  static std::expected<Taxonomy, std::string> parse(std::string_view text);

  // First category / label with exactly this id, or nullptr.
  const Category* find_category(std::string_view id) const;
  const Label* find_label(std::string_view id) const;
  bool has_category(std::string_view id) const { return find_category(id) != nullptr; }

  friend bool operator==(const Taxonomy&, const Taxonomy&) = default;
};

// The built-in taxonomy JSON text, byte for byte as shipped in data/.
std::string_view builtin_taxonomy_text();

// The decoded built-in taxonomy (decoded on each call; cheap enough).
Taxonomy builtin_taxonomy();

}  // namespace pruv
