/*
 * Tests the stage B text head. It checks how long text is split into overlapping chunks, which
 * categories the fingerprint covers, and the JSON cache format with its strict parser. It also
 * checks TextHead::load, which turns each text category's prototypes into a normalised centroid
 * and either reuses the cache file in the models folder or rewrites it. The classify tests place
 * centroids by hand around the text's own vector to pin down weights, the 0.92 cap and the 0.02
 * vote threshold. Each fixture test builds a fresh temporary models folder, so no cache file
 * carries over from one test to the next.
 */
#include "stage_b/text/text_head.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "support/tiny_models.h"
#include "util/json_writer.h"

namespace pruv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::TinyEncoder;
using testing::write_file;

// Expected fingerprint when no text category has prototypes. The stale-fingerprint case and
// NoTextCategories also use it as a value that never matches the sample taxonomy.
constexpr const char* kEmptyDigest = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

// Builds a category with threshold 0.5. The tests here vary only the id, the modality and the
// prototypes.
Category cat(std::string id, Modality m, std::vector<std::string> prototypes) {
  Category c;
  c.id = std::move(id);
  c.modality = m;
  c.threshold = 0.5f;
  c.prototypes = std::move(prototypes);
  return c;
}

// Only invoice, recipe and meeting are text categories with prototypes. The head therefore holds
// three centroids in that order, and index 4 (meeting) is what the stale-cache test edits later.
Taxonomy sample_taxonomy() {
  Taxonomy t;
  t.version = "test";
  t.categories = {
      cat("invoice", Modality::Text, {"invoice total due", "payment amount due"}),
      cat("photo", Modality::Image, {"a photo of the sea"}),  // never a text centroid
      cat("recipe", Modality::Text, {"recipe flour sugar", "bake in the oven"}),
      cat("empty", Modality::Text, {}),
      cat("meeting", Modality::Text, {"meeting agenda", "meeting notes"}),
  };
  return t;
}

std::vector<std::string> ids(const TextHead& h) { return h.categories; }

// Euclidean length, used both to check that centroids are unit vectors and to normalise expected
// means.
float norm(const Vector& v) {
  float s = 0;
  for (float x : v) s += x * x;
  return std::sqrt(s);
}

// Repeats `one` n times, so n counts characters rather than bytes when `one` is a multi-byte
// scalar.
std::string chars(std::size_t n, std::string_view one = "x") {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += one;
  return s;
}

// Text of 1700 characters or fewer gives no chunks. Longer text gives 1500-character chunks
// starting every 1300 characters, so neighbours overlap by 200, and the last chunk ends at the
// text's end. For 2801 characters a chunk from 1300 cannot reach the end, so a third chunk 2600 to
// 2801 appears. At 20000 characters only eight chunks come back, the last ending at 10600.
TEST(ChunkText, Boundaries) {
  EXPECT_TRUE(chunk_text(chars(1700)).empty());
  EXPECT_TRUE(chunk_text("").empty());
  struct Case {
    std::size_t n;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // in characters
  } cases[] = {
      {1701, {{0, 1500}, {1300, 1701}}},
      {2800, {{0, 1500}, {1300, 2800}}},
      {2801, {{0, 1500}, {1300, 2800}, {2600, 2801}}},
      {20000,
       {{0, 1500}, {1300, 2800}, {2600, 4100}, {3900, 5400}, {5200, 6700}, {6500, 8000}, {7800, 9300}, {9100, 10600}}},
  };
  // Running every case with one-byte and four-byte characters proves that spans are counted in
  // characters. A cut inside a four-byte sequence would not match the expected substrings.
  for (std::string_view unit : {"a", "\xF0\x9F\x98\x80"}) {  // one byte, four bytes
    for (const Case& c : cases) {
      // Character i is distinguishable by position: cycle through a few scalars.
      std::string text;
      // offs[i] is the byte offset of character i. The extra final entry pushed after the loop is
      // the offset one past the last character, so span ends can index it.
      std::vector<std::size_t> offs;
      for (std::size_t i = 0; i < c.n; ++i) {
        offs.push_back(text.size());
        text += unit;
        // For the four-byte case only the last continuation byte is swapped for another
        // continuation byte. The character stays four bytes long but differs, so a chunk that
        // starts at the wrong character compares unequal.
        if (i % 7 == 0) text.back() = unit.size() == 1 ? 'b' : '\x81';
      }
      offs.push_back(text.size());
      auto chunks = chunk_text(text);
      ASSERT_EQ(chunks.size(), c.spans.size()) << c.n;
      for (std::size_t k = 0; k < chunks.size(); ++k) {
        auto [a, b] = c.spans[k];
        // offs turns each expected character span into a byte range of the built text.
        EXPECT_EQ(chunks[k], text.substr(offs[a], offs[b] - offs[a])) << c.n << " chunk " << k;
      }
    }
  }
}

TEST(HeadFingerprint, CoversOnlyTextCategoriesWithPrototypes) {
  Taxonomy none;
  none.categories = {cat("photo", Modality::Image, {"sea"}), cat("t", Modality::Text, {})};
  // An image category and a text category without prototypes contribute nothing, so the digest
  // equals the no-category value.
  EXPECT_EQ(head_fingerprint(none), kEmptyDigest);
  EXPECT_TRUE(text_head_categories(none.categories).empty());

  Taxonomy t = sample_taxonomy();
  auto cats = text_head_categories(t.categories);
  // text_head_categories keeps taxonomy order, skipping photo and empty, and returns pointers into
  // t.categories.
  ASSERT_EQ(cats.size(), 3u);
  EXPECT_EQ(cats[0]->id, "invoice");
  EXPECT_EQ(cats[2]->id, "meeting");
  std::string before = head_fingerprint(t);
  t.categories[1].prototypes.push_back("x");  // image category: no effect
  EXPECT_EQ(head_fingerprint(t), before);
  // Changing a single character of a counted prototype must change the digest.
  t.categories[0].prototypes[0][0] = 'I';  // one character of a prototype
  EXPECT_NE(head_fingerprint(t), before);
}

// The writer emits compact JSON with keys in a fixed order. The parser rejects missing, duplicate
// and wrongly typed fields and trailing characters, but skips unknown keys and surrounding
// whitespace.
TEST(HeadCacheFormat, RoundTripAndStrictness) {
  // Covers a value written in exponent form, the largest finite float and an empty centroid.
  HeadCache c{"ab", "m", {"x", "y"}, {{0.1f, -1e-7f, 3.4028235e38f}, {}}};
  std::string text = format_head_cache(c);
  EXPECT_EQ(text,
            "{\"fingerprint\":\"ab\",\"model\":\"m\",\"categories\":[\"x\",\"y\"],"
            "\"centroids\":[[0.1,-1e-7,3.4028235e+38],[]]}");
  auto back = parse_head_cache(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->centroids, c.centroids);
  EXPECT_EQ(back->categories, c.categories);

  // A non-finite value is written as null, which does not read back.
  c.centroids[0][0] = std::nanf("");
  text = format_head_cache(c);
  // NaN is written as null. The parser then fails, so a corrupted cache is never read as numbers.
  EXPECT_NE(text.find("[null,"), std::string::npos);
  EXPECT_FALSE(parse_head_cache(text));

  // Each case pairs malformed text with a fragment that must appear in the error message.
  struct Bad {
    std::string text;
    std::string needle;
  } bad[] = {
      {R"({"fingerprint":"a","model":"m","categories":[]})", "missing field `centroids`"},
      {R"({"fingerprint":"a","fingerprint":"b","model":"m","categories":[],"centroids":[]})",
       "duplicate field `fingerprint`"},
      {R"({"fingerprint":"a","model":"m","categories":[],"centroids":[]} x)", "trailing characters"},
      {R"({"fingerprint":1,"model":"m","categories":[],"centroids":[]})", "invalid type"},
      {R"([])", "invalid type"},
  };
  for (const Bad& b : bad) {
    auto r = parse_head_cache(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_NE(r.error().find(b.needle), std::string::npos) << r.error();
  }
  // An unknown key holding a nested value, plus leading and trailing spaces, must still parse.
  EXPECT_TRUE(
      parse_head_cache(R"( {"extra":{"deep":[1,2]},"fingerprint":"a","model":"m","categories":[],"centroids":[]} )"));
}

// Every finite f32, however small, large or oddly rounded, reads back from
// the cache bit for bit.
TEST(HeadCacheFormat, EveryFiniteFloatRoundTrips) {
  // A fixed seed gives the same 20000 values on every run.
  std::mt19937 rng(12345);
  // Hand-picked edges: both zeros, the smallest subnormal, a negative value at the bottom of the
  // normal range, the largest finite value, and fractions with no exact binary form. 16777217 is
  // not representable, so it becomes the nearest float.
  Vector values = {0.0f,        -0.0f,       1e-45f, -1.17549435e-38f, 3.4028235e38f, 0.1f,
                   1.0f / 3.0f, 16777217.0f, 1e-7f,  123456.79f};
  // Random bit patterns cover every exponent range. NaN and infinity are dropped because they are
  // written as null.
  while (values.size() < 20000) {
    const std::uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (std::isfinite(f)) values.push_back(f);
  }
  HeadCache c{std::string(64, 'a'), "m", {"x"}, {values}};
  auto back = parse_head_cache(format_head_cache(c));
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->centroids.size(), 1u);
  ASSERT_EQ(back->centroids[0].size(), values.size());
  // Comparing bit patterns catches a zero that comes back with the other sign, which float ==
  // would accept.
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t a, b;
    std::memcpy(&a, &values[i], 4);
    std::memcpy(&b, &back->centroids[0][i], 4);
    ASSERT_EQ(a, b) << "value " << values[i] << " at " << i;
  }
}

// Before each test the fixture builds a tiny Bge models folder. cache() is the path where load
// reads and writes the cache.
class TextHeadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = testing::make_tiny_models_dir(dir.path(), TinyEncoder::Bge);
    ASSERT_TRUE(made) << made.error();
  }
  fs::path cache() const { return dir / "text-head-cache.json"; }
  // A failed load is recorded as a non-fatal failure and replaced by an empty head, so the test
  // reports its other checks too.
  TextHead load(const Taxonomy& t) {
    auto h = TextHead::load(dir.path(), t);
    EXPECT_TRUE(h) << h.error();
    return h ? std::move(*h) : TextHead{};
  }
  TempDir dir;
};

TEST_F(TextHeadTest, LoadsCentroidsAndWritesCompactCache) {
  Taxonomy t = sample_taxonomy();
  TextHead h = load(t);
  // Categories follow taxonomy order, skipping image and prototype-less categories.
  EXPECT_EQ(ids(h), (std::vector<std::string>{"invoice", "recipe", "meeting"}));
  EXPECT_EQ(h.model, "bge-small-en-v1.5@int8");
  EXPECT_EQ(h.vectors_model, h.model);
  ASSERT_EQ(h.centroids.size(), 3u);
  for (const Vector& c : h.centroids) {
    EXPECT_EQ(c.size(), 384u);
    EXPECT_NEAR(norm(c), 1.0f, 1e-5);
  }
  // The centroid is the normalised mean of the prototypes' classification vectors.
  auto protos = h.encoder.embed_classification(t.categories[0].prototypes);
  ASSERT_TRUE(protos);
  Vector mean(384);
  for (std::size_t i = 0; i < 384; ++i) mean[i] = ((*protos)[0][i] + (*protos)[1][i]) / 2.0f;
  float n = norm(mean);
  for (std::size_t i = 0; i < 384; ++i) EXPECT_NEAR(h.centroids[0][i], mean[i] / n, 1e-6);

  std::string text = read_file(cache());
  // The cache begins with the taxonomy's fingerprint, the model, the category ids and then the
  // first centroid's array.
  std::string head = "{\"fingerprint\":\"" + head_fingerprint(t) +
                     "\",\"model\":\"bge-small-en-v1.5@int8\",\"categories\":[\"invoice\",\"recipe\","
                     "\"meeting\"],\"centroids\":[[";
  EXPECT_TRUE(text.starts_with(head)) << text.substr(0, 200);
  // The written file is compact, with no spaces or newlines anywhere.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("]]}"));
  // Nothing else is left in the folder.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// A cache whose fingerprint and model match is taken as it stands: not recomputed and not
// rewritten.
TEST_F(TextHeadTest, ReusesMatchingCacheUnchanged) {
  Taxonomy t = sample_taxonomy();
  TextHead first = load(t);
  // Swap two centroids by hand (and add a key the record does not name): a
  // reused cache shows the swap and keeps the file byte for byte.
  TextHead swapped = std::move(first);
  // After the swap the loaded centroids can only equal `swapped` if they came from the file and
  // were not recomputed.
  std::swap(swapped.centroids[0], swapped.centroids[1]);
  // Builds the cache by hand with an unknown key first, writing floats through the same f32
  // formatter.
  json::Writer w;
  w.begin_object();
  w.field("extra", "ignored");
  w.field("fingerprint", head_fingerprint(t));
  w.field("model", swapped.model);
  w.key("categories");
  w.begin_array();
  for (auto& c : swapped.categories) w.string(c);
  w.end_array();
  w.key("centroids");
  w.begin_array();
  for (auto& v : swapped.centroids) {
    w.begin_array();
    for (float x : v) w.f32(x);
    w.end_array();
  }
  w.end_array();
  w.end_object();
  // The trailing newline and spaces make the file differ from anything format_head_cache writes.
  // Unchanged bytes after loading therefore prove that the file was not rewritten.
  std::string edited = w.take() + "\n  ";
  write_file(cache(), edited);

  TextHead second = load(t);
  EXPECT_EQ(second.centroids, swapped.centroids);  // f32 text round-trips exactly
  EXPECT_EQ(read_file(cache()), edited);
}

// Every unusable cache must be ignored. Load recomputes the same centroids and replaces the file
// with exactly the text a fresh load writes.
TEST_F(TextHeadTest, StaleOrBrokenCacheIsRecomputedAndOverwritten) {
  Taxonomy t = sample_taxonomy();
  TextHead good = load(t);
  const std::string good_text = read_file(cache());
  const std::string fp = head_fingerprint(t);
  const std::string cats = R"("categories":["invoice","recipe","meeting"])";
  // A one-element centroid for the wrong-width case, where the encoder's vectors have 384 entries.
  const std::string one_vec = "[" + std::string("0.5") + "]";
  std::string vec384 = "[";
  for (int i = 0; i < 384; ++i) vec384 += (i ? ",0.1" : "0.1");
  vec384 += "]";
  // substr(4) starts at the first comma, so the first entry 0.1 becomes 1e39, which is above the
  // largest float (about 3.4e38), while the count stays at 384.
  std::string vec384_huge = "[1e39" + vec384.substr(4);
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"other model", "{\"fingerprint\":\"" + fp + "\",\"model\":\"embeddinggemma-300m@int8-mrl256\"," + cats +
                          ",\"centroids\":[" + vec384 + "," + vec384 + "," + vec384 + "]}"},
      {"stale fingerprint", "{\"fingerprint\":\"" + std::string(kEmptyDigest) +
                                "\",\"model\":\"bge-small-en-v1.5@int8\"," + cats + ",\"centroids\":[" + vec384 + "," +
                                vec384 + "," + vec384 + "]}"},
      {"fewer centroids than categories", "{\"fingerprint\":\"" + fp + "\",\"model\":\"bge-small-en-v1.5@int8\"," +
                                              cats + ",\"centroids\":[" + vec384 + "]}"},
      {"wrong width", "{\"fingerprint\":\"" + fp + "\",\"model\":\"bge-small-en-v1.5@int8\"," + cats +
                          ",\"centroids\":[" + one_vec + "," + one_vec + "," + one_vec + "]}"},
      {"missing key", "{\"fingerprint\":\"" + fp + "\",\"model\":\"bge-small-en-v1.5@int8\"," + cats + "}"},
      {"duplicate key", "{\"model\":\"x\",\"fingerprint\":\"" + fp + "\",\"model\":\"bge-small-en-v1.5@int8\"," + cats +
                            ",\"centroids\":[]}"},
      {"half written", good_text.substr(0, good_text.size() / 2)},
      {"trailing text", good_text + "x"},
      {"null value", "{\"fingerprint\":\"" + fp + "\",\"model\":\"bge-small-en-v1.5@int8\"," + cats +
                         ",\"centroids\":[[null]," + vec384 + "," + vec384 + "]}"},
      {"beyond f32 range", "{\"fingerprint\":\"" + fp + "\",\"model\":\"bge-small-en-v1.5@int8\"," + cats +
                               ",\"centroids\":[" + vec384_huge + "," + vec384 + "," + vec384 + "]}"},
      {"not UTF-8", "\xff\xfe"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    write_file(cache(), c.content);
    TextHead h = load(t);
    EXPECT_EQ(h.centroids, good.centroids) << c.what;
    EXPECT_EQ(h.categories, good.categories) << c.what;
    EXPECT_EQ(read_file(cache()), good_text) << c.what;
  }

  // A changed prototype changes the fingerprint: recomputed and overwritten.
  t.categories[4].prototypes[1] = "meeting notes and agenda";
  TextHead changed = load(t);
  EXPECT_NE(changed.centroids[2], good.centroids[2]);
  EXPECT_EQ(changed.centroids[0], good.centroids[0]);
  EXPECT_NE(read_file(cache()), good_text);
  EXPECT_NE(read_file(cache()).find(head_fingerprint(t)), std::string::npos);
}

// A category with 130 prototypes. Its centroid must match the normalised sum of each prototype
// embedded on its own, within 1e-5.
TEST_F(TextHeadTest, ManyPrototypesAreAllAveraged) {
  Taxonomy t;
  t.version = "1";
  std::vector<std::string> protos;
  const char* words[] = {"invoice", "recipe", "meeting", "code", "notes"};
  for (int i = 0; i < 130; ++i) protos.push_back(std::string(words[i % 5]) + " " + std::to_string(i));
  t.categories = {cat("many", Modality::Text, protos)};
  TextHead h = load(t);
  ASSERT_EQ(h.centroids.size(), 1u);
  Vector mean(384, 0.0f);
  for (const auto& p : protos) {
    auto v = h.encoder.embed_classification(std::vector<std::string>{p});
    ASSERT_TRUE(v);
    for (std::size_t i = 0; i < 384; ++i) mean[i] += (*v)[0][i];
  }
  // Normalising the sum gives the same unit vector as normalising the mean, so dividing by 130 is
  // left out.
  float n = norm(mean);
  for (std::size_t i = 0; i < 384; ++i) EXPECT_NEAR(h.centroids[0][i], mean[i] / n, 1e-5);
}

// A model whose vectors depend on how many texts share a run: the centroid
// must be the normalised mean of one run over all of the category's
// prototypes, computed exactly (sum in prototype order, divide, normalise).
TEST(TextHeadCentroids, OneRunPerCategoryExactly) {
  TempDir dir;
  // BgeBatch gives vectors that depend on which texts are embedded together, as the final check
  // confirms.
  ASSERT_TRUE(testing::make_tiny_models_dir(dir.path(), TinyEncoder::BgeBatch));
  Taxonomy t;
  t.version = "1";
  std::vector<std::string> many, few{"invoice total", "recipe flour"};
  const char* words[] = {"invoice", "recipe", "meeting", "code", "notes"};
  for (int i = 0; i < 130; ++i) many.push_back(std::string(words[i % 5]) + " " + std::to_string(i));
  t.categories = {cat("many", Modality::Text, many), cat("few", Modality::Text, few)};
  auto h = TextHead::load(dir.path(), t);
  ASSERT_TRUE(h) << h.error();
  ASSERT_EQ(h->centroids.size(), 2u);
  const std::vector<std::string>* lists[] = {&many, &few};
  for (std::size_t c = 0; c < 2; ++c) {
    auto vecs = h->encoder.embed_classification(*lists[c]);
    ASSERT_TRUE(vecs) << vecs.error();
    // Repeats the head's arithmetic in the same order (sum, divide by count, then normalise), so
    // EXPECT_EQ can demand equal floats.
    Vector expected((*vecs)[0].size(), 0.0f);
    for (const Vector& v : *vecs)
      for (std::size_t i = 0; i < expected.size(); ++i) expected[i] += v[i];
    for (float& x : expected) x /= static_cast<float>(lists[c]->size());
    float s = 0.0f;
    for (float x : expected) s += x * x;
    const float d = std::sqrt(s);
    for (float& x : expected) x /= d;
    EXPECT_EQ(h->centroids[c], expected) << h->categories[c];
  }
  // The model really is batch-dependent: a prototype embedded alone differs.
  auto alone = h->encoder.embed_classification(std::vector<std::string>{few[0]});
  auto pair = h->encoder.embed_classification(few);
  ASSERT_TRUE(alone && pair);
  EXPECT_NE((*alone)[0], (*pair)[0]);
}

// The cache path is a non-empty directory, so the write cannot happen. Load must still succeed,
// leave the directory alone and leave no temporary file.
TEST_F(TextHeadTest, UnwritableCacheIsIgnored) {
  fs::create_directory(cache());
  write_file(cache() / "keep", "x");
  TextHead h = load(sample_taxonomy());
  EXPECT_EQ(h.categories.size(), 3u);
  EXPECT_TRUE(fs::is_directory(cache()));
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// With no text categories a cache with empty lists is still written. classify returns no signals
// but still a document vector as wide as the encoder's.
TEST_F(TextHeadTest, NoTextCategories) {
  Taxonomy t;
  t.version = "1";
  t.categories = {cat("photo", Modality::Image, {"a photo"})};
  TextHead h = load(t);
  EXPECT_TRUE(h.categories.empty());
  EXPECT_EQ(read_file(cache()), std::string("{\"fingerprint\":\"") + kEmptyDigest +
                                    "\",\"model\":\"bge-small-en-v1.5@int8\",\"categories\":[],"
                                    "\"centroids\":[]}");
  auto r = h.classify("invoice total due", 1.0f);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->signals.empty());
  EXPECT_EQ(r->document_vector.size(), 384u);
}

TEST_F(TextHeadTest, ClassifyVotesAndDocumentVector) {
  TextHead h = load(sample_taxonomy());
  const std::string text = "invoice: payment amount due, total 40";
  auto r = h.classify(text, 1.0f);
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(r->signals.empty());
  // Signals come in taxonomy order, never sorted; the best is the invoice.
  const Signal* best = &r->signals[0];
  std::size_t last = 0;
  for (const Signal& s : r->signals) {
    EXPECT_EQ(s.stage, Stage::BText);
    EXPECT_EQ(s.reason, "head:" + s.category);
    // At weight 1 every score lies between the 0.02 vote threshold and the 0.92 cap.
    EXPECT_LE(s.score, 0.92f);
    EXPECT_GE(s.score, 0.02f);
    auto pos = std::find(h.categories.begin(), h.categories.end(), s.category) - h.categories.begin();
    // Category positions must never decrease from one signal to the next.
    EXPECT_GE(static_cast<std::size_t>(pos), last);
    last = static_cast<std::size_t>(pos);
    if (s.score > best->score) best = &s;
  }
  EXPECT_EQ(best->category, "invoice");
  auto doc = h.embed_document(text);
  ASSERT_TRUE(doc);
  // The document vector classify returns must equal embed_document on the same text.
  EXPECT_EQ(r->document_vector, *doc);

  // Weight and cap, with centroids placed by hand around the text's own vector.
  auto q = h.encoder.embed_classification(std::vector<std::string>{text});
  ASSERT_TRUE(q);
  Vector v = (*q)[0], neg = v;
  for (float& x : neg) x = -x;
  h.categories = {"a", "b"};
  // Identical centroids split the probability evenly, 0.5 each. Weight 0.5 scales each score to
  // 0.25.
  h.centroids = {v, v};  // probabilities 0.5 and 0.5
  r = h.classify(text, 0.5f);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->signals.size(), 2u);
  EXPECT_FLOAT_EQ(r->signals[0].score, 0.25f);
  EXPECT_EQ(r->signals[1].category, "b");
  // Opposite centroids give a nearly all the probability, which the cap clips to 0.92. b is near
  // zero, below the 0.02 threshold, so it casts no vote.
  h.centroids = {v, neg};  // probabilities ~1 and ~0: one vote, capped
  r = h.classify(text, 1.0f);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->signals.size(), 1u);
  EXPECT_EQ(r->signals[0].category, "a");
  EXPECT_EQ(r->signals[0].score, 0.92f);
  // Centroids narrower than the query are compared over what they hold.
  h.centroids = {Vector(3, 0.5f), Vector{}};
  r = h.classify(text, 1.0f);
  ASSERT_TRUE(r) << r.error();
}

// The 0.02 vote threshold is tested on the probability itself, before the
// weight scales it: a weighted score below 0.02 still votes.
TEST_F(TextHeadTest, VoteThresholdIsOnTheUnweightedProbability) {
  TextHead h = load(sample_taxonomy());
  const std::string text = "meeting agenda notes";
  auto q = h.encoder.embed_classification(std::vector<std::string>{text});
  ASSERT_TRUE(q);
  const Vector& v = (*q)[0];
  // A unit vector orthogonal to v.
  Vector u(v.size(), 0.0f);
  u[0] = 1.0f;
  for (std::size_t i = 0; i < u.size(); ++i) u[i] -= v[0] * v[i];
  const float un = norm(u);
  for (float& x : u) x /= un;
  // Centroid b at cosine c to the text: p(b) = 1 / (1 + exp(22 (1 - c))).
  auto at_cosine = [&](double p) {
    // Inverts p = 1 / (1 + exp(22 (1 - c))). For p = 0.03, ln(32.33) / 22 is about 0.158, so c is
    // about 0.842. For p = 0.01, ln(99) / 22 is about 0.209, so c is about 0.791.
    const double c = 1.0 - std::log(1.0 / p - 1.0) / 22.0;
    const float s = static_cast<float>(std::sqrt(1.0 - c * c));
    Vector b(v.size());
    // c·v + sqrt(1 - c²)·u is a unit vector whose cosine to v is c.
    for (std::size_t i = 0; i < v.size(); ++i) b[i] = static_cast<float>(c) * v[i] + s * u[i];
    return b;
  };
  struct Case {
    double p_b;
    float weight;
    bool b_votes;
  } cases[] = {{0.03, 1.0f, true}, {0.03, 0.5f, true}, {0.01, 1.0f, false}, {0.01, 4.0f, false}};
  h.categories = {"a", "b"};
  for (const Case& c : cases) {
    h.centroids = {v, at_cosine(c.p_b)};
    auto r = h.classify(text, c.weight);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->signals.size(), c.b_votes ? 2u : 1u) << c.p_b << " x " << c.weight;
    EXPECT_EQ(r->signals[0].category, "a");
    if (c.b_votes) {
      EXPECT_EQ(r->signals[1].category, "b");
      EXPECT_NEAR(r->signals[1].score, c.p_b * c.weight, 1e-3);
    }
  }
}

// Short text yields no chunk vectors. For longer text, each chunk vector must match
// embed_documents applied to chunk_text's output.
TEST_F(TextHeadTest, ChunkVectors) {
  TextHead h = load(sample_taxonomy());
  auto none = h.embed_chunks("short text");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  std::string text;
  while (text.size() < 1701) text += "invoice ";
  // 1701 characters is the shortest text that gets chunked, giving exactly two chunks.
  text.resize(1701);
  auto chunks = chunk_text(text);
  ASSERT_EQ(chunks.size(), 2u);
  auto vecs = h.embed_chunks(text);
  ASSERT_TRUE(vecs) << vecs.error();
  ASSERT_EQ(vecs->size(), 2u);
  auto direct = h.encoder.embed_documents(chunks);
  ASSERT_TRUE(direct);
  for (std::size_t k = 0; k < 2; ++k)
    for (std::size_t i = 0; i < 384; ++i) EXPECT_NEAR((*vecs)[k][i], (*direct)[k][i], 1e-6);
}

// With TinyEncoder::Gemma, vectors_model names a 256-wide model. The cache records that name, and
// both centroids and document vectors have 256 entries.
TEST(TextHeadGemma, PrefixesDifferAndCacheNamesTheModel) {
  TempDir dir;
  ASSERT_TRUE(testing::make_tiny_models_dir(dir.path(), TinyEncoder::Gemma));
  auto h = TextHead::load(dir.path(), sample_taxonomy());
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->vectors_model, "embeddinggemma-300m@int8-mrl256");
  EXPECT_EQ(h->centroids[0].size(), 256u);
  EXPECT_NE(read_file(dir / "text-head-cache.json").find("embeddinggemma-300m@int8-mrl256"), std::string::npos);
  auto r = h->classify("meeting agenda", 1.0f);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->document_vector.size(), 256u);
}

// Only the runtime is linked and no model file exists. Load must return the encoder's error text
// unchanged and write no cache.
TEST(TextHeadLoad, EncoderErrorIsPassedThrough) {
  TempDir dir;
  ASSERT_TRUE(testing::link_test_runtime(dir.path()));
  auto h = TextHead::load(dir.path(), sample_taxonomy());
  ASSERT_FALSE(h);
  fs::path model = dir / "bge-small-en-v1.5.int8.onnx";
  EXPECT_EQ(h.error(), "load " + model.string() + ": File at `" + model.string() + "` does not exist");
  EXPECT_FALSE(fs::exists(dir / "text-head-cache.json"));
}

}  // namespace
}  // namespace pruv
