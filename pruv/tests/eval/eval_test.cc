#include "eval/eval.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using namespace ::testing;
using testing::TempDir;

using testing::read_file;

// A rules-only engine whose models folder is empty.
class EvalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    PipelineOptions o;
    o.models_dir = models_.path();
    o.ml = false;
    o.ocr = true;
    o.image_tags = true;
    pipeline_ = Pipeline::create(o);
    corpus_.write("url.txt", "https://example.com/a?b=1");
    corpus_.write("key.txt", "AKIAIOSFODNN7EXAMPLE");
    corpus_.write("notes.txt", "hello there, meeting notes for tomorrow");
    corpus_.write("pii.txt", "my card 4111 1111 1111 1111 email a@b.com");
    corpus_.write("code.txt", "def foo(x):\n    return x + 1\n\nclass A:\n    pass");
  }

  ProgressSink capture() {
    return [this](std::string_view s) { progress_ += s; };
  }

  TempDir models_;
  TempDir corpus_;
  Pipeline pipeline_;
  std::string progress_;
};

constexpr const char* kManifest = R"({"version": 3, "items": [
  {"path": "url.txt", "kind": "file", "gold": {"primary": "url", "labels": ["pii_present"], "ombry_tags": ["url"]},
   "note": "a link"},
  {"path": "key.txt", "kind": "string", "gold": {"primary": "secret_other", "ombry_tags": ["secret", "work"]}},
  {"path": "notes.txt", "kind": "file", "gold": {"primary": "note_prose"}},
  {"path": "pii.txt", "kind": "file", "gold": {"primary": "unsorted", "labels": ["pii_present"]}},
  {"path": "code.txt", "kind": "file", "gold": {"primary": "todo_list", "any_of": ["code"], "extra": 1}}
]})";

TEST_F(EvalRun, JudgesEveryItemAndComputesTheMetrics) {
  fs::path manifest = corpus_.write("m.json", kManifest);
  auto report = run_eval(pipeline_, manifest, std::nullopt, capture());
  ASSERT_TRUE(report) << report.error();

  EXPECT_EQ(report->items, 5u);
  EXPECT_EQ(report->correct, 3u);
  EXPECT_EQ(report->accuracy, 3.0f / 5.0f);
  EXPECT_EQ(report->macro_f1, 0.5f);  // todo_list 1, url 1, note_prose 0, secret_other 0
  EXPECT_EQ(report->secret_items, 1u);
  EXPECT_EQ(report->secret_recall, 1.0f);  // api_key counts for a secret_other gold
  EXPECT_EQ(report->pii_precision, 1.0f);
  EXPECT_EQ(report->pii_recall, 4.0f / 5.0f);
  EXPECT_EQ(report->tag_recall, 4.0f / 5.0f);
  EXPECT_EQ(report->needs_review_rate, 2.0f / 5.0f);
  EXPECT_LE(report->p50_ms, report->p95_ms);

  ASSERT_EQ(report->rows.size(), 5u);
  struct Want {
    const char* path;
    const char* gold;
    const char* predicted;
    bool ok;
    bool needs_review;
    bool label_ok;
    std::vector<std::string> missing;
  };
  const Want want[] = {
      {"url.txt", "url", "url", true, false, false, {}},
      {"key.txt", "secret_other", "api_key", false, false, true, {"work"}},
      {"notes.txt", "note_prose", "unsorted", false, true, true, {}},
      {"pii.txt", "unsorted", "unsorted", true, true, true, {}},
      {"code.txt", "todo_list", "code", true, false, true, {}},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const EvalRow& r = report->rows[i];
    SCOPED_TRACE(r.path);
    EXPECT_EQ(r.path, want[i].path);
    EXPECT_EQ(r.gold, want[i].gold);
    EXPECT_EQ(r.predicted, want[i].predicted);
    EXPECT_EQ(r.ok, want[i].ok);
    EXPECT_EQ(r.needs_review, want[i].needs_review);
    EXPECT_EQ(r.label_ok, want[i].label_ok);
    EXPECT_EQ(r.missing_tags, want[i].missing);
  }
  EXPECT_THAT(report->rows[0].top_signals, ElementsAre("rule:url=0.97", "deterministic_win:rule:url=0.97"));
  EXPECT_THAT(report->rows[2].top_signals, IsEmpty());

  // The any_of hit counts for the gold category; the predicted-only ones
  // appear with tp 0 and fn 0.
  ASSERT_EQ(report->per_category.size(), 6u);
  EXPECT_EQ(report->per_category.count("code"), 0u);
  const CategoryStats& unsorted = report->per_category.at("unsorted");
  EXPECT_EQ(unsorted.tp, 1u);
  EXPECT_EQ(unsorted.fp, 1u);
  EXPECT_EQ(unsorted.fn_, 0u);
  EXPECT_EQ(unsorted.precision, 0.5f);
  EXPECT_EQ(unsorted.recall, 1.0f);
  EXPECT_EQ(unsorted.f1, (2.0f * 0.5f) / 1.5f);
  const CategoryStats& api = report->per_category.at("api_key");
  EXPECT_EQ(api.fp, 1u);
  EXPECT_EQ(api.tp + api.fn_, 0u);

  EXPECT_EQ(progress_, "\r  [1/5] url.txt" + std::string(53, ' ') + "\r  [2/5] key.txt" + std::string(53, ' ') +
                           "\r  [3/5] notes.txt" + std::string(51, ' ') + "\r  [4/5] pii.txt" + std::string(53, ' ') +
                           "\r  [5/5] code.txt" + std::string(52, ' ') + "\n");

  // The exact markdown of this run, latencies aside.
  EvalReport shown = *report;
  shown.p50_ms = 7;
  shown.p95_ms = 12;
  const std::string md = render_markdown(shown, eval_title("m.json", shown.items, false, false));
  EXPECT_EQ(md,
            "# pruv eval \xE2\x80\x94 m.json (5 items, ml=false, ocr=false)\n\n"
            "**5 items** \xC2\xB7 accuracy **60.0%** \xC2\xB7 macro-F1 **0.500** \xC2\xB7 secret recall **100.0%** "
            "(1 items) \xC2\xB7 label recall 80.0% \xC2\xB7 required-tag pass 80.0% \xC2\xB7 needs_review 40.0% "
            "\xC2\xB7 p50 7 ms \xC2\xB7 p95 12 ms\n\n"
            "## Per-category\n\n"
            "| category | tp | fp | fn | precision | recall | F1 |\n"
            "|---|---|---|---|---|---|---|\n"
            "| api_key | 0 | 1 | 0 | 0.00 | 0.00 | 0.00 |\n"
            "| note_prose | 0 | 0 | 1 | 0.00 | 0.00 | 0.00 |\n"
            "| secret_other | 0 | 0 | 1 | 0.00 | 0.00 | 0.00 |\n"
            "| todo_list | 1 | 0 | 0 | 1.00 | 1.00 | 1.00 |\n"
            "| unsorted | 1 | 1 | 0 | 0.50 | 1.00 | 0.67 |\n"
            "| url | 1 | 0 | 0 | 1.00 | 1.00 | 1.00 |\n"
            "\n## Misses (2)\n\n"
            "| item | gold | predicted | conf | signals |\n"
            "|---|---|---|---|---|\n"
            "| key.txt | secret_other | api_key | 0.97 | rule:aws_access_key=0.97; "
            "deterministic_win:rule:aws_access_key=0.97 |\n"
            "| notes.txt | note_prose | unsorted | 0.00 |  |\n"
            "\n## Missing required ombry_tags (1)\n\n"
            "- key.txt: missing [\"work\"]\n");
}

TEST_F(EvalRun, LimitSelectsTheFirstItems) {
  fs::path manifest = corpus_.write("m.json", kManifest);
  const std::pair<std::optional<std::size_t>, std::size_t> cases[] = {
      {std::nullopt, 5}, {std::size_t{2}, 2}, {std::size_t{99}, 5}, {std::size_t{0}, 0}};
  for (const auto& [limit, n] : cases) {
    progress_.clear();
    auto report = run_eval(pipeline_, manifest, limit, capture());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->items, n);
    EXPECT_EQ(report->rows.size(), n);
    EXPECT_EQ(progress_.ends_with("\n"), true);
    EXPECT_EQ(progress_.find("/" + std::to_string(n) + "] ") != std::string::npos, n > 0);
  }
}

TEST_F(EvalRun, EmptyRunGivesNeutralMetrics) {
  fs::path manifest = corpus_.write("m.json", R"({"items": []})");
  auto report = run_eval(pipeline_, manifest, std::nullopt, capture());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(progress_, "\n");
  EXPECT_EQ(report->to_json(),
            "{\n  \"items\": 0,\n  \"correct\": 0,\n  \"accuracy\": 0.0,\n  \"macro_f1\": 0.0,\n"
            "  \"secret_recall\": 1.0,\n  \"secret_items\": 0,\n  \"pii_precision\": 1.0,\n"
            "  \"pii_recall\": 0.0,\n  \"tag_recall\": 0.0,\n  \"needs_review_rate\": 0.0,\n"
            "  \"p50_ms\": 0,\n  \"p95_ms\": 0,\n  \"per_category\": {},\n  \"rows\": []\n}");
  EXPECT_EQ(render_markdown(*report, "t"),
            "# t\n\n**0 items** \xC2\xB7 accuracy **0.0%** \xC2\xB7 macro-F1 **0.000** \xC2\xB7 secret recall "
            "**100.0%** (0 items) \xC2\xB7 label recall 0.0% \xC2\xB7 required-tag pass 0.0% \xC2\xB7 "
            "needs_review 0.0% \xC2\xB7 p50 0 ms \xC2\xB7 p95 0 ms\n\n"
            "## Per-category\n\n| category | tp | fp | fn | precision | recall | F1 |\n"
            "|---|---|---|---|---|---|---|\n\n## Misses (0)\n\n");
}

TEST_F(EvalRun, ItemErrorsEndTheRun) {
  // A missing file: the progress line of that item is left open.
  fs::path m1 = corpus_.write("m1.json", R"({"items": [
    {"path": "url.txt", "kind": "file", "gold": {"primary": "url"}},
    {"path": "gone.txt", "kind": "file", "gold": {"primary": "url"}}]})");
  auto r1 = run_eval(pipeline_, m1, std::nullopt, capture());
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error(), "read " + (corpus_.path() / "gone.txt").string() + ": No such file or directory");
  EXPECT_THAT(progress_, ::testing::EndsWith("[2/2] gone.txt" + std::string(52, ' ')));

  // "auto" and "textblob" are not manifest kinds; the item before was run.
  for (const char* kind : {"auto", "textblob", "File"}) {
    progress_.clear();
    fs::path m2 = corpus_.write("m2.json", std::string(R"({"items": [
      {"path": "url.txt", "kind": "file", "gold": {"primary": "url"}},
      {"path": "code.txt", "kind": ")") + kind +
                                               R"(", "gold": {"primary": "code"}}]})");
    auto r2 = run_eval(pipeline_, m2, std::nullopt, capture());
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error(), std::string("code.txt: unknown kind ") + kind);
    EXPECT_EQ(progress_, "\r  [1/2] url.txt" + std::string(53, ' '));
  }
}

TEST_F(EvalRun, ItemPathsResolveAgainstTheManifestFolder) {
  TempDir other;
  fs::path abs_item = other.write("abs.txt", "https://example.org/");
  fs::create_directory(corpus_.path() / "sub");
  corpus_.write("sub/inner.txt", "https://example.net/");
  const std::string text = R"({"items": [
    {"path": "sub/inner.txt", "kind": "file", "gold": {"primary": "url"}},
    {"path": ")" + abs_item.string() +
                           R"(", "kind": "image", "gold": {"primary": "url"}}]})";
  fs::path manifest = corpus_.write("m.json", text);

  auto report = run_eval(pipeline_, manifest, std::nullopt, capture());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->rows[0].path, "sub/inner.txt");
  EXPECT_EQ(report->rows[1].path, abs_item.string());

  // A bare manifest file name resolves items against the current folder.
  const fs::path old = fs::current_path();
  fs::current_path(corpus_.path());
  auto bare = run_eval(pipeline_, "m.json", std::nullopt, capture());
  fs::current_path(old);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->rows.size(), 2u);
  EXPECT_EQ(bare->rows[0].predicted, "url");
}

TEST_F(EvalRun, ManifestReadAndParseErrors) {
  auto missing = run_eval(pipeline_, corpus_.path() / "none.json", std::nullopt, capture());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "read " + (corpus_.path() / "none.json").string() + ": No such file or directory");

  fs::path bad_utf8 = corpus_.write("bad.json", "{\"items\": [\"\xFF\"]}");
  auto not_text = run_eval(pipeline_, bad_utf8, std::nullopt, capture());
  ASSERT_FALSE(not_text);
  EXPECT_THAT(not_text.error(), StartsWith("read " + bad_utf8.string() + ": "));

  auto folder = run_eval(pipeline_, corpus_.path(), std::nullopt, capture());
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error(), StartsWith("read " + corpus_.path().string() + ": "));

  fs::path broken = corpus_.write("broken.json", "{}");
  auto parse = run_eval(pipeline_, broken, std::nullopt, capture());
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error(), "parse manifest: missing field `items` at line 1 column 2");
  EXPECT_THAT(progress_, IsEmpty());
}

TEST(ParseManifest, DecodesEveryKeyAndIgnoresUnknownOnes) {
  auto m = parse_manifest(R"({"items": [
    {"path": "a.txt", "kind": "file", "note": "why", "x": [1, {}],
     "gold": {"primary": "url", "any_of": ["code"], "labels": ["pii_present"], "ombry_tags": ["t1", "t2"],
              "y": null}},
    {"path": "b.png", "kind": "auto", "gold": {"primary": "photo"}}], "z": true} )");
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->items.size(), 2u);
  const ManifestItem& a = m->items[0];
  EXPECT_EQ(a.path, "a.txt");
  EXPECT_EQ(a.kind, "file");
  EXPECT_EQ(a.note, "why");
  EXPECT_EQ(a.gold.primary, "url");
  EXPECT_THAT(a.gold.any_of, ElementsAre("code"));
  EXPECT_THAT(a.gold.labels, ElementsAre("pii_present"));
  EXPECT_THAT(a.gold.ombry_tags, ElementsAre("t1", "t2"));
  const ManifestItem& b = m->items[1];
  EXPECT_EQ(b.kind, "auto");  // refused only when the run reaches it
  EXPECT_EQ(b.note, std::nullopt);
  EXPECT_THAT(b.gold.any_of, IsEmpty());
  EXPECT_THAT(b.gold.labels, IsEmpty());
  EXPECT_THAT(b.gold.ombry_tags, IsEmpty());
}

TEST(ParseManifest, RefusesMalformedManifests) {
  const std::string item = R"("path": "a", "kind": "file")";
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "missing field `items` at line 1 column 2"},
      {"[]", "invalid type: sequence, expected struct Manifest"},
      {R"({"items": 3})", "invalid type: integer `3`, expected a sequence"},
      {R"({"items": [5]})", "invalid type: integer `5`, expected struct ManifestItem"},
      {R"({"items": [], "items": []})", "duplicate field `items`"},
      {R"({"items": [], "other": 1, "other": 2})", "duplicate field `other`"},
      {R"({"items": [{"kind": "file", "gold": {"primary": "u"}}]})", "missing field `path`"},
      {R"({"items": [{"path": "a", "gold": {"primary": "u"}}]})", "missing field `kind`"},
      {R"({"items": [{)" + item + "}]}", "missing field `gold`"},
      {R"({"items": [{)" + item + R"(, "gold": {}}]})", "missing field `primary`"},
      {R"({"items": [{)" + item + R"(, "gold": "url"}]})", "invalid type: string \"url\", expected struct Gold"},
      {R"({"items": [{"path": 1, "kind": "file", "gold": {"primary": "u"}}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"items": [{)" + item + R"(, "note": false, "gold": {"primary": "u"}}]})",
       "invalid type: boolean `false`, expected a string"},
      {R"({"items": [{)" + item + R"(, "gold": {"primary": "u", "labels": [1]}}]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"items": [{)" + item + R"(, "gold": {"primary": "u", "any_of": "code"}}]})",
       "invalid type: string \"code\", expected a sequence"},
      {R"({"items": [{)" + item + R"(, "gold": {"primary": "u", "primary": "v"}}]})", "duplicate field `primary`"},
      {R"({"items": []} x)", "trailing characters"},
      {R"({"items": [)", "EOF while parsing"},
  };
  for (const auto& [text, want] : cases) {
    auto m = parse_manifest(text);
    ASSERT_FALSE(m) << text;
    EXPECT_THAT(m.error(), StartsWith(want)) << text;
    EXPECT_THAT(m.error(), HasSubstr(" at line ")) << text;
  }
}

TEST(ManifestKind, OnlyTheThreeNames) {
  EXPECT_EQ(manifest_kind("file"), SourceKind::File);
  EXPECT_EQ(manifest_kind("image"), SourceKind::Image);
  EXPECT_EQ(manifest_kind("string"), SourceKind::String);
  for (const char* other : {"auto", "textblob", "", "FILE", "string "}) EXPECT_EQ(manifest_kind(other), std::nullopt);
}

ClassificationRecord record_with(std::string primary, std::vector<std::string> labels, std::vector<std::string> tags,
                                 std::vector<Provenance> prov = {}) {
  ClassificationRecord r;
  r.category.primary = std::move(primary);
  r.category.confidence = 0.75f;
  r.category.needs_review = false;
  r.labels = std::move(labels);
  r.ombry_tags = std::move(tags);
  r.provenance = std::move(prov);
  r.timing_ms.total = 42;
  return r;
}

TEST(Judge, RowFields) {
  Gold gold{"note_prose", {"chat_message"}, {"pii_present"}, {"work", "invoice", "work", "Mail"}};
  EvalRow hit = judge("p/a.txt", gold, record_with("chat_message", {"pii_present", "x"}, {"mail", "invoice"}));
  EXPECT_EQ(hit.path, "p/a.txt");
  EXPECT_EQ(hit.gold, "note_prose");
  EXPECT_EQ(hit.predicted, "chat_message");
  EXPECT_EQ(hit.confidence, 0.75f);
  EXPECT_TRUE(hit.ok);
  EXPECT_FALSE(hit.needs_review);
  EXPECT_TRUE(hit.label_ok);
  EXPECT_EQ(hit.total_ms, 42u);
  // In gold order, a repeated gold tag twice, case sensitive.
  EXPECT_THAT(hit.missing_tags, ElementsAre("work", "work", "Mail"));

  EvalRow miss = judge("b", gold, record_with("code", {}, {"work", "invoice", "Mail"}));
  EXPECT_FALSE(miss.ok);
  EXPECT_FALSE(miss.label_ok);
  EXPECT_THAT(miss.missing_tags, IsEmpty());

  // No gold labels: label_ok whatever the record carries.
  EXPECT_TRUE(judge("c", Gold{"code", {}, {}, {}}, record_with("code", {"pii_present"}, {})).label_ok);
}

TEST(TopSignals, ScoresAboveThreeTenthsFirstFour) {
  const std::vector<Provenance> prov = {
      {Stage::AText, "rule:url", 0.97f}, {Stage::CFusion, "edge", 0.3f}, {Stage::AText, "b", 0.301f},
      {Stage::AText, "c", 0.125f},       {Stage::AText, "d", 0.375f},    {Stage::AText, "e", 1.0f},
      {Stage::AText, "f", 0.9f},
  };
  EXPECT_THAT(top_signals(prov), ElementsAre("rule:url=0.97", "b=0.30", "d=0.38", "e=1.00"));
  EXPECT_THAT(top_signals({}), IsEmpty());
}

EvalRow row(std::string gold, std::string predicted, std::uint64_t ms = 0) {
  EvalRow r;
  r.gold = gold;
  r.path = gold + ".txt";
  r.predicted = predicted;
  r.ok = gold == predicted;
  r.total_ms = ms;
  return r;
}

TEST(ComputeMetrics, Counts) {
  std::vector<EvalRow> rows = {row("note_prose", "code"),       row("note_prose", "note_prose"),
                               row("note_prose", "note_prose"), row("api_key", "secret_other"),
                               row("unsorted", "url"),          row("url", "url")};
  rows[1].needs_review = true;
  rows[2].label_ok = false;
  rows[3].missing_tags = {"x"};
  EvalReport r = compute_metrics(rows);
  EXPECT_EQ(r.items, 6u);
  EXPECT_EQ(r.correct, 3u);
  EXPECT_EQ(r.accuracy, 3.0f / 6.0f);
  EXPECT_EQ(r.secret_items, 1u);
  EXPECT_EQ(r.secret_recall, 1.0f);
  EXPECT_EQ(r.pii_recall, 5.0f / 6.0f);
  EXPECT_EQ(r.tag_recall, 5.0f / 6.0f);
  EXPECT_EQ(r.needs_review_rate, 1.0f / 6.0f);
  ASSERT_EQ(r.per_category.size(), 6u);
  const CategoryStats& np = r.per_category.at("note_prose");
  EXPECT_EQ(np.tp, 2u);
  EXPECT_EQ(np.fn_, 1u);
  EXPECT_EQ(np.fp, 0u);
  EXPECT_EQ(np.precision, 1.0f);
  EXPECT_EQ(np.recall, 2.0f / 3.0f);
  EXPECT_EQ(np.f1, (2.0f * 1.0f * (2.0f / 3.0f)) / (1.0f + 2.0f / 3.0f));
  const CategoryStats& code = r.per_category.at("code");
  EXPECT_EQ(code.fp, 1u);
  EXPECT_EQ(code.precision, 0.0f);
  EXPECT_EQ(code.recall, 0.0f);
  EXPECT_EQ(code.f1, 0.0f);
  const CategoryStats& url = r.per_category.at("url");
  EXPECT_EQ(url.tp, 1u);
  EXPECT_EQ(url.fp, 1u);
  EXPECT_EQ(url.precision, 0.5f);
  // macro over note_prose, api_key and url (unsorted and code left out), in key order.
  EXPECT_EQ(r.macro_f1, (0.0f + np.f1 + url.f1) / 3.0f);
  EXPECT_EQ(missed_rows(r).size(), 3u);
  EXPECT_EQ(missed_rows(r)[0], &r.rows[0]);
  ASSERT_EQ(rows_missing_tags(r).size(), 1u);
  EXPECT_EQ(rows_missing_tags(r)[0]->gold, "api_key");
  EXPECT_EQ(secret_rows(r).size(), 1u);
}

TEST(ComputeMetrics, SecretRecall) {
  const struct {
    std::vector<EvalRow> rows;
    std::uint64_t items;
    float recall;
  } cases[] = {
      {{row("api_key", "secret_other"), row("secret_other", "api_key")}, 2, 1.0f},
      {{row("api_key", "api_key"), row("secret_other", "url"), row("url", "api_key")}, 2, 0.5f},
      {{row("url", "url")}, 0, 1.0f},
  };
  for (const auto& c : cases) {
    EvalReport r = compute_metrics(c.rows);
    EXPECT_EQ(r.secret_items, c.items);
    EXPECT_EQ(r.secret_recall, c.recall);
  }
}

TEST(ComputeMetrics, Percentiles) {
  auto with_times = [](std::vector<std::uint64_t> ms) {
    std::vector<EvalRow> rows;
    for (std::uint64_t t : ms) rows.push_back(row("url", "url", t));
    return compute_metrics(std::move(rows));
  };
  std::vector<std::uint64_t> twenty_one;
  for (std::uint64_t t = 21; t >= 1; --t) twenty_one.push_back(t * 10);  // sorted: 10..210
  const struct {
    std::vector<std::uint64_t> ms;
    std::uint64_t p50, p95;
  } cases[] = {
      {{}, 0, 0}, {{5}, 5, 5}, {{30, 10}, 10, 10}, {{3, 1, 2}, 2, 2}, {twenty_one, 110, 200},
  };
  for (const auto& c : cases) {
    EvalReport r = with_times(c.ms);
    EXPECT_EQ(r.p50_ms, c.p50) << c.ms.size();
    EXPECT_EQ(r.p95_ms, c.p95) << c.ms.size();
  }
}

TEST(Fixed, RoundsTheExactValueTiesToEven) {
  const struct {
    double x;
    int decimals;
    const char* want;
  } cases[] = {
      {0.125, 2, "0.12"}, {0.375, 2, "0.38"},       {0.25, 1, "0.2"},   {2.0f / 3.0f * 100.0f, 1, "66.7"},
      {0.8f, 3, "0.800"}, {2.0f / 3.0f, 2, "0.67"}, {0.97f, 2, "0.97"}, {100.0f, 1, "100.0"},
      {0.0, 2, "0.00"},   {12.34, 1, "12.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed(c.x, c.decimals), c.want) << c.x;
}

TEST(TagListText, QuotesAndEscapes) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"work", "invoice"}, R"(["work", "invoice"])"},
      {{}, "[]"},
      {{"a\"b\\c"}, R"(["a\"b\\c"])"},
      {{"t\tr\rn\n"}, R"(["t\tr\rn\n"])"},
      {{std::string("x\x01y\x7f", 4)}, R"(["x\u{1}y\u{7f}"])"},
      {{"\xC2\x85", "caf\xC3\xA9 \xE2\x9C\x93"}, "[\"\\u{85}\", \"caf\xC3\xA9 \xE2\x9C\x93\"]"},
  };
  for (const auto& [tags, want] : cases) EXPECT_EQ(tag_list_text(tags), want);
}

EvalReport small_report() {
  std::vector<EvalRow> rows = {row("url", "url", 10), row("note_prose", "code", 30), row("code", "code", 20)};
  rows[1].confidence = 0.6f;
  rows[1].top_signals = {"rule:url=0.97", "head:url=0.41"};
  rows[1].missing_tags = {"work", "in\"voice"};
  rows[0].needs_review = true;
  return compute_metrics(std::move(rows));
}

TEST(Reports, Markdown) {
  EvalReport r = small_report();
  EXPECT_EQ(render_markdown(r, "T|x"),
            "# T|x\n\n"
            "**3 items** \xC2\xB7 accuracy **66.7%** \xC2\xB7 macro-F1 **0.556** \xC2\xB7 secret recall **100.0%** "
            "(0 items) \xC2\xB7 label recall 100.0% \xC2\xB7 required-tag pass 66.7% \xC2\xB7 needs_review 33.3% "
            "\xC2\xB7 p50 20 ms \xC2\xB7 p95 20 ms\n\n"
            "## Per-category\n\n| category | tp | fp | fn | precision | recall | F1 |\n"
            "|---|---|---|---|---|---|---|\n"
            "| code | 1 | 1 | 0 | 0.50 | 1.00 | 0.67 |\n"
            "| note_prose | 0 | 0 | 1 | 0.00 | 0.00 | 0.00 |\n"
            "| url | 1 | 0 | 0 | 1.00 | 1.00 | 1.00 |\n"
            "\n## Misses (1)\n\n| item | gold | predicted | conf | signals |\n|---|---|---|---|---|\n"
            "| note_prose.txt | note_prose | code | 0.60 | rule:url=0.97; head:url=0.41 |\n"
            "\n## Missing required ombry_tags (1)\n\n"
            "- note_prose.txt: missing [\"work\", \"in\\\"voice\"]\n");

  // Without misses and missing tags the text ends after the Misses heading;
  // an entry with all counts 0 is not listed.
  EvalReport clean = compute_metrics({row("url", "url", 1)});
  clean.per_category["ghost"] = CategoryStats{};
  const std::string md = render_markdown(clean, "t");
  EXPECT_THAT(md, ::testing::EndsWith("| url | 1 | 0 | 0 | 1.00 | 1.00 | 1.00 |\n\n## Misses (0)\n\n"));
  EXPECT_THAT(md, ::testing::Not(HasSubstr("ghost")));
}

TEST(Reports, Json) {
  EvalReport r = small_report();
  EXPECT_EQ(r.to_json(), R"({
  "items": 3,
  "correct": 2,
  "accuracy": 0.6666667,
  "macro_f1": 0.5555556,
  "secret_recall": 1.0,
  "secret_items": 0,
  "pii_precision": 1.0,
  "pii_recall": 1.0,
  "tag_recall": 0.6666667,
  "needs_review_rate": 0.33333334,
  "p50_ms": 20,
  "p95_ms": 20,
  "per_category": {
    "code": {
      "tp": 1,
      "fp": 1,
      "fn_": 0,
      "precision": 0.5,
      "recall": 1.0,
      "f1": 0.6666667
    },
    "note_prose": {
      "tp": 0,
      "fp": 0,
      "fn_": 1,
      "precision": 0.0,
      "recall": 0.0,
      "f1": 0.0
    },
    "url": {
      "tp": 1,
      "fp": 0,
      "fn_": 0,
      "precision": 1.0,
      "recall": 1.0,
      "f1": 1.0
    }
  },
  "rows": [
    {
      "path": "url.txt",
      "gold": "url",
      "predicted": "url",
      "confidence": 0.0,
      "ok": true,
      "needs_review": true,
      "missing_tags": [],
      "label_ok": true,
      "total_ms": 10,
      "top_signals": []
    },
    {
      "path": "note_prose.txt",
      "gold": "note_prose",
      "predicted": "code",
      "confidence": 0.6,
      "ok": false,
      "needs_review": false,
      "missing_tags": [
        "work",
        "in\"voice"
      ],
      "label_ok": true,
      "total_ms": 30,
      "top_signals": [
        "rule:url=0.97",
        "head:url=0.41"
      ]
    },
    {
      "path": "code.txt",
      "gold": "code",
      "predicted": "code",
      "confidence": 0.0,
      "ok": true,
      "needs_review": false,
      "missing_tags": [],
      "label_ok": true,
      "total_ms": 20,
      "top_signals": []
    }
  ]
})");
}

TEST(Reports, Title) {
  EXPECT_EQ(eval_title("c/m.json", 12, true, false), "pruv eval \xE2\x80\x94 c/m.json (12 items, ml=true, ocr=false)");
}

struct Captured {
  std::string out, err;
  EvalIo io() {
    EvalIo io;
    io.out = [this](std::string_view s) -> std::expected<void, std::string> {
      out += s;
      return {};
    };
    io.err = [this](std::string_view s) { err += s; };
    return io;
  }
};

TEST_F(EvalRun, CommandPrintsAndWritesBothReports) {
  fs::path manifest = corpus_.write("m.json", kManifest);
  Captured cap;
  EvalCommand cmd{manifest, corpus_.path() / "r.md", corpus_.path() / "r.json", std::size_t{1}};
  ASSERT_TRUE(run_eval_command(pipeline_, cmd, cap.io()));
  const std::string md = read_file(corpus_.path() / "r.md");
  EXPECT_THAT(md, StartsWith("# pruv eval \xE2\x80\x94 " + manifest.string() + " (1 items, ml=false, ocr=false)\n"));
  EXPECT_EQ(cap.out, md + "\n");
  const std::string json = read_file(corpus_.path() / "r.json");
  EXPECT_THAT(json, StartsWith("{\n  \"items\": 1,\n"));
  EXPECT_THAT(json, ::testing::EndsWith("}"));
  const std::string progress = "\r  [1/1] url.txt" + std::string(53, ' ') + "\n";
  const std::string files = "report written to " + (corpus_.path() / "r.md").string() + "\njson written to " +
                            (corpus_.path() / "r.json").string() + "\n";
  ASSERT_THAT(cap.err, StartsWith(progress + "eval wall time: "));
  ASSERT_THAT(cap.err, ::testing::EndsWith("s\n" + files));
  // Seconds with exactly one decimal.
  const std::string secs =
      cap.err.substr(progress.size() + 16, cap.err.size() - progress.size() - 16 - 2 - files.size());
  ASSERT_GE(secs.size(), 3u) << secs;
  EXPECT_EQ(secs[secs.size() - 2], '.') << secs;
  EXPECT_EQ(secs.find_first_not_of("0123456789."), std::string::npos) << secs;
}

// Paths and ids from the manifest reach the terminal with their control
// characters visible, in the progress line, the file notices and the
// markdown; the JSON report keeps them exactly.
TEST_F(EvalRun, ControlCharactersInManifestTextAreShownVisibly) {
  corpus_.write("k\x1b[2J.txt", "AKIAIOSFODNN7EXAMPLE");
  fs::path manifest = corpus_.write("m\r.json", R"({"items": [
    {"path": "k\u001b[2J.txt", "kind": "string", "gold": {"primary": "url\u0007", "ombry_tags": ["x"]}}]})");
  Captured cap;
  EvalCommand cmd{manifest, corpus_.path() / "r\x9b.md", corpus_.path() / "r.json", std::nullopt};
  ASSERT_TRUE(run_eval_command(pipeline_, cmd, cap.io()));
  EXPECT_THAT(cap.err, StartsWith("\r  [1/1] k\\x1b[2J.txt" + std::string(48, ' ') + "\n"));
  EXPECT_THAT(cap.err, HasSubstr("report written to " + corpus_.path().string() + "/r\\x9b.md\n"));
  EXPECT_THAT(cap.out, StartsWith("# pruv eval \xE2\x80\x94 " + corpus_.path().string() + "/m\\x0d.json (1 items"));
  EXPECT_THAT(cap.out, HasSubstr("| url\\x07 | 0 | 0 | 1 |"));
  EXPECT_THAT(cap.out, HasSubstr("\n| k\\x1b[2J.txt | url\\x07 | api_key | "));
  EXPECT_THAT(cap.out, HasSubstr("\n- k\\x1b[2J.txt: missing [\"x\"]\n"));
  EXPECT_EQ(read_file(corpus_.path() / "r\x9b.md") + "\n", cap.out);
  for (const std::string& text : {cap.out, cap.err})
    for (char c : std::string("\x1b\x07\x9b", 3)) EXPECT_EQ(text.find(c), std::string::npos) << text;
  const std::string json = read_file(corpus_.path() / "r.json");
  EXPECT_THAT(json, HasSubstr("\"path\": \"k\\u001b[2J.txt\""));
  EXPECT_THAT(json, HasSubstr("\"gold\": \"url\\u0007\""));
}

TEST_F(EvalRun, CommandReportWriteFailureSkipsTheJson) {
  fs::path manifest = corpus_.write("m.json", R"({"items": []})");
  Captured cap;
  EvalCommand cmd{manifest, corpus_.path() / "no" / "r.md", corpus_.path() / "r.json", std::nullopt};
  auto r = run_eval_command(pipeline_, cmd, cap.io());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_FALSE(fs::exists(corpus_.path() / "r.json"));
  // The markdown and the wall time come first.
  EXPECT_THAT(cap.out, HasSubstr("## Misses (0)\n\n\n"));
  EXPECT_THAT(cap.err, HasSubstr("eval wall time: "));
  EXPECT_THAT(cap.err, ::testing::Not(HasSubstr("written")));

  // A failing standard output ends the command before any file.
  EvalIo failing = cap.io();
  failing.out = [](std::string_view) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Broken pipe"));
  };
  EvalCommand to_json{manifest, std::nullopt, corpus_.path() / "r.json", std::nullopt};
  auto broken = run_eval_command(pipeline_, to_json, failing);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "Broken pipe");
  EXPECT_FALSE(fs::exists(corpus_.path() / "r.json"));
}

// An item file that may never end (a device, a FIFO) or is too large is
// refused unread: the run goes on without it and keeps its error.
TEST_F(EvalRun, RefusedItemsAreLeftOutWithTheirErrors) {
  ASSERT_EQ(::mkfifo((corpus_.path() / "fifo").c_str(), 0600), 0);
  fs::path m = corpus_.write("m.json", R"({"items": [
    {"path": "/dev/zero", "kind": "file", "gold": {"primary": "url"}},
    {"path": "url.txt", "kind": "file", "gold": {"primary": "url"}},
    {"path": "fifo", "kind": "string", "gold": {"primary": "url"}}]})");
  auto r = run_eval(pipeline_, m, std::nullopt, capture());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->items, 1u);
  ASSERT_EQ(r->rows.size(), 1u);
  EXPECT_EQ(r->rows[0].path, "url.txt");
  EXPECT_THAT(r->refused, ElementsAre("read /dev/zero: not a regular file",
                                      "read " + (corpus_.path() / "fifo").string() + ": not a regular file"));
  EXPECT_THAT(r->to_json(), ::testing::Not(HasSubstr("refused")));

  Captured cap;
  auto cmd = run_eval_command(pipeline_, EvalCommand{m, std::nullopt, std::nullopt, std::nullopt}, cap.io());
  ASSERT_TRUE(cmd) << cmd.error();
  EXPECT_EQ(cmd->size(), 2u);
  EXPECT_THAT(cap.out, HasSubstr("(1 items, ml=false, ocr=false)"));
}

}  // namespace
}  // namespace pruv
