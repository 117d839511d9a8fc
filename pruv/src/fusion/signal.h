#pragma once
// A vote of one processing step for a category.

#include <cstdint>
#include <string>
#include <string_view>

namespace pruv {

enum class Stage : std::uint8_t {
  AText = 0,
  AFile = 1,
  AImage = 2,
  BText = 3,
  BImage = 4,
  CFusion = 5,
};

// Written form of a stage in records: "A-text", "A-file", ... "C-fusion".
constexpr std::string_view stage_name(Stage s) {
  switch (s) {
    case Stage::AText:
      return "A-text";
    case Stage::AFile:
      return "A-file";
    case Stage::AImage:
      return "A-image";
    case Stage::BText:
      return "B-text";
    case Stage::BImage:
      return "B-image";
    case Stage::CFusion:
      return "C-fusion";
  }
  return "C-fusion";
}

constexpr bool is_rule_stage(Stage s) { return static_cast<int>(s) <= 2; }
constexpr bool is_model_stage(Stage s) { return s == Stage::BText || s == Stage::BImage; }

struct Signal {
  std::string category;
  std::string reason;
  float score = 0.0f;
  Stage stage = Stage::AText;

  Signal() = default;
  // Argument order: category, score, stage, reason.  The score is kept as given.
  Signal(std::string_view category_, float score_, Stage stage_, std::string_view reason_)
      : category(category_), reason(reason_), score(score_), stage(stage_) {}

  friend bool operator==(const Signal&, const Signal&) = default;
};

}  // namespace pruv
