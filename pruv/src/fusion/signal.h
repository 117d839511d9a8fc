#pragma once
// A vote of one processing step for a category.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/enum_names.h"

namespace pruv {

enum class Stage : std::uint8_t {
  AText,
  AFile,
  AImage,
  BText,
  BImage,
  CFusion,
};

// Written form of a stage in records: "A-text", "A-file", ... "C-fusion".
inline constexpr EnumName<Stage> kStageNames[] = {
    {Stage::AText, "A-text"}, {Stage::AFile, "A-file"},   {Stage::AImage, "A-image"},
    {Stage::BText, "B-text"}, {Stage::BImage, "B-image"}, {Stage::CFusion, "C-fusion"},
};
constexpr std::string_view stage_name(Stage s) { return enum_name(kStageNames, s, "C-fusion"); }

constexpr bool is_rule_stage(Stage s) { return s <= Stage::AImage; }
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
