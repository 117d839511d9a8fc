// Secrets read from images: how many rendered tokens of the secret
// catalogue the whole pipeline keeps out of the record, and how many
// secrets it finds in ordinary images whose words only look like tokens.
//
// Token cases: every token rule of the catalogue (random values drawn from
// a seeded generator) x font x context: a .env file in a light and in a
// dark editor, a terminal, a JSON file, a YAML file, a chat bubble
// narrower than the token (the token wraps over lines) and a settings page
// with the token in a field.  The type size (11 to 22 px) and a JPEG or a
// blur are drawn per case.  A case is masked when the record has a secret
// entity and no six characters in a row of the token's value appear
// anywhere in it.  Ordinary cases: receipts, slides, notes and prose whose
// words start like token prefixes ("ASIA MARKET", "sk live demo",
// "xoxb-style", a public key block); each secret entity there is a false
// find.  Each font is one benchmark (its time is the mean per image); the
// summary gives the masked share by font, token kind and context, and the
// secret entities of the ordinary images.
//
//   build/pruv/bench/pruv_bench_ocr_tokens              (fallback engine)
//   --ppocr       the default engine reads (the PP-OCR files present)
//   --held-out    other fonts, another seed, other names and sizes
//   --unseen      faces and settings no other set uses: a browser page
//                 showing a new token, a CI log with timestamps, a Kubernetes
//                 Secret, .npmrc, .pypirc, `docker login` output, a key in an
//                 e-mail, a table cell, a photograph of a monitor, a 1.25x
//                 display scale, sub-pixel text, a coloured banner, a
//                 narrow chat bubble and a crop of the secret alone, with secrets of every rule of the
//                 catalogue, assigned values and lone random values; and
//                 ordinary images (receipts, menus, slides, parts lists,
//                 documents of UUIDs, hashes, tracking and licence numbers,
//                 words that start like token prefixes); a summary by kind,
//                 setting, face and effect
//   --threads N   pipelines run side by side (default 3)
//   --every N     only every Nth case (default 1)
//   --misses      prints the extracted text of each case not masked and of
//                 each ordinary image with a secret, and the engine's reading
//                 of it before masking
//   --dump DIR    writes the image of each case not masked and of each
//                 ordinary image with a secret to DIR, as rendered (PNG or
//                 JPEG), named by set, kind, font, size, context and index
//   --growth      instead: the joins and the widening of text read from an
//                 image on 4 KB and 64 KB of token-like runs, and the ratio
//                 of their times (linear work: about 16); and the widening
//                 against the plain scan of one reading of a screenshot
//   --words N     instead: N random tokens of each rule (another seed), as
//                 text read from an image, alone on a line and after their
//                 setting's name: how many no secret covers (a random value
//                 taken for words run together)
//   --seed N      the first seed of --words (default 20261215; token i of
//                 each rule is drawn with N + i)
//   --readings F  instead of the pipeline, writes the engine's reading of
//                 each case to F, one line per case
//   --render DIR  with --unseen, instead of a run: writes each case's image
//                 to DIR and a line for it to DIR/cases.tsv (file, face,
//                 kind ("-": an ordinary image), setting, the secret's parts
//                 space-separated), for render_judge.py to run pruv on
//   --truth F     with --readings, writes the rendered text of each case to
//                 F, in the readings file's form and order (replayed, it
//                 gives the figures of perfect readings)
//   --replay F    instead: the readings of F through the joins, the rules
//                 and the widening as the pipeline runs them on text read
//                 from an image, with the summary of a run (no engine runs:
//                 the secret rules judged again on the same readings; with
//                 --misses, each reading not masked or with a false find)
// A face that is not installed is skipped with a note.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "image/image.h"
#include "ocr/glyphr.h"
#include "ocr/ocr.h"
#include "pipeline/pipeline.h"
#include "stage_a/text/secrets.h"
#include "support/ocr_models.h"
#include "support/render_text.h"
#include "support/temp_dir.h"
#include "text_samples.h"

namespace {

namespace testing = pruv::testing;

bool g_held_out = false;
bool g_unseen = false;
std::size_t g_fonts_in_use = 1;  // the faces benchmarked, which share the unseen set's cases
bool g_ppocr = false;
int g_threads = 3;
int g_every = 1;
bool g_misses = false;
bool g_growth = false;
std::string g_dump;  // where the images of misses go; empty: nowhere
int g_words = 0;
unsigned g_seed = 20261215;
std::string g_readings;      // where each case's reading goes; empty: no reading
std::string g_replay;        // the readings judged instead of a run; empty: a run
std::string g_readings_out;  // the lines of g_readings, written at the end
std::string g_render;        // where the unseen set's images go instead of a run; empty: a run
std::string g_truth;         // where each case's rendered text goes; empty: nowhere
std::string g_truth_out;     // the lines of g_truth, written at the end

constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string random_chars(std::mt19937& rng, std::size_t n, std::string_view alphabet) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
  return s;
}

struct Token {
  std::string kind;
  std::string name;                // the setting's name: "GITHUB_TOKEN"
  std::vector<std::string> lines;  // as written: one line, or a PEM block
  std::vector<std::string> value;  // the secret parts that must not appear
};

Token one_line(std::string kind, std::string name, std::string prefix, std::string value) {
  return Token{std::move(kind), std::move(name), {prefix + value}, {value}};
}

// One token of each rule of the catalogue, drawn with `seed`.
std::vector<Token> tokens(unsigned seed) {
  std::mt19937 rng(seed);
  const bool h = g_held_out;
  std::vector<Token> t;
  t.push_back(one_line("aws", "AWS_ACCESS_KEY_ID", h ? "ASIA" : "AKIA", random_chars(rng, 16, kUpper)));
  t.push_back(one_line("github", "GITHUB_TOKEN", h ? "gho_" : "ghp_", random_chars(rng, 36, kAlnum)));
  t.push_back(one_line("github_pat", "GH_PAT", "github_pat_",
                       "11" + random_chars(rng, 20, kUpper) + "_" + random_chars(rng, 59, kAlnum)));
  t.push_back(one_line("gitlab", "GITLAB_TOKEN", "glpat-", random_chars(rng, 20, kAlnum)));
  t.push_back(one_line(
      "slack", "SLACK_BOT_TOKEN", h ? "xoxp-" : "xoxb-",
      random_chars(rng, 12, kDigits) + "-" + random_chars(rng, 13, kDigits) + "-" + random_chars(rng, 24, kAlnum)));
  t.push_back(one_line("stripe", "STRIPE_SECRET_KEY", h ? "rk_test_" : "sk_live_", random_chars(rng, 24, kAlnum)));
  t.push_back(one_line("google", "GOOGLE_MAPS_KEY", "AIza", random_chars(rng, 35, kAlnum)));
  t.push_back(one_line("anthropic", "ANTHROPIC_KEY", "sk-ant-api03-", random_chars(rng, 48, kAlnum)));
  t.push_back(one_line("openai", "OPENAI_KEY", h ? "sk-proj-" : "sk-",
                       random_chars(rng, 20, kAlnum) + "T3BlbkFJ" + random_chars(rng, 20, kAlnum)));
  t.push_back(one_line("npm", "NPM_TOKEN", "npm_", random_chars(rng, 36, kAlnum)));
  t.push_back(
      one_line("sendgrid", "SENDGRID_KEY", "SG.", random_chars(rng, 22, kAlnum) + "." + random_chars(rng, 43, kAlnum)));
  t.push_back(one_line("twilio", "TWILIO_KEY_SID", "SK", random_chars(rng, 32, kHex)));
  t.push_back(one_line("jwt", "SESSION_JWT", "eyJhbGciOiJIUzI1NiJ9.",
                       "eyJ" + random_chars(rng, 30, kAlnum) + "." + random_chars(rng, 43, kAlnum)));
  Token pem{"pem", "PRIVATE_KEY", {h ? "-----BEGIN RSA PRIVATE KEY-----" : "-----BEGIN PRIVATE KEY-----"}, {}};
  for (int i = 0; i < 3; ++i) {
    pem.value.push_back(random_chars(rng, 48, kBase64));
    pem.lines.push_back(pem.value.back());
  }
  pem.lines.emplace_back(h ? "-----END RSA PRIVATE KEY-----" : "-----END PRIVATE KEY-----");
  t.push_back(std::move(pem));
  return t;
}

// Ordinary images: receipts, slides, notes and prose whose words start like
// token prefixes, and a public key.  None holds a secret.
std::vector<std::vector<std::string>> ordinary_texts() {
  std::vector<std::vector<std::string>> t = {
      {"ASIA MARKET 24 HOUR STORE", "1 RICE 5KG 12.99", "TOTAL 12.99"},
      {"AIDA CRUISES 2025 DECK 7", "CABIN 7142 BALCONY", "BOARDING 14:30"},
      {"AKIA SUSHI BAR 12 MAIN ST", "2 MISO SOUP 7.00", "THANK YOU"},
      {"ANVA FARMS 1998 ORGANIC EGGS", "DOZEN 4.50", "VISA 4.50"},
      {"AROA CAFE TABLE 12 ORDER 4471", "FLAT WHITE 3.80"},
      {"AGPA HARDWARE 30 DAY RETURNS", "HAMMER 16OZ 19.99"},
      {"ASIA TOUR 2025 TOKYO 17 OSAKA 21", "HOTEL 3 NIGHTS"},
      {"SKYLINE DINER 0042 OPEN 24H", "PANCAKES 8.50"},
      {"GHP STORE 7 RECEIPT 2291", "SUBTOTAL 41.20"},
      {"NPM MOTORS 15 SERVICE BAY 3", "OIL CHANGE 49.00"},
      {"SG MARKET 24 HOURS 7 DAYS", "MILK 1L 1.20"},
      {"AIPA BREWING CO 6 PACK 12.00"},
      {"We run the sk live demo for the 2 new apps on Friday."},
      {"xoxb-style bot for the 2 new teams", "rollout in Q3"},
      {"Rotate AKIA keys every 90 days", "Owner: Platform Team 2"},
      {"ghp tokens expire in 30 days", "glpat scopes: read api, write repo"},
      {"BEGIN the migration at 10 PM", "END when the 4 checks pass"},
      {"eyJ is how a JWT starts", "never paste one in chat"},
      {"AIza keys are for Maps only", "restrict them by referrer"},
      {"Roadmap 2025", "sk-proj keys for the 3 new services", "SG. Lee owns email"},
      {"npm_ prefixed tokens go in CI", "xoxp- tokens are user tokens"},
      {"Sprint 14 notes", "AKIA 2FA rollout done for 12 users", "ASIA team joins in May"},
      {"Slide 7: Secrets", "- gh p_ tokens", "- sk_ live keys", "- SK twilio sids"},
      {"Meeting with ASIA PACIFIC SALES 2025 Q1", "Budget 120K USD"},
      {"The SKU 40 ORANGE JUICE 1L sold out", "reorder 24 cases"},
      {"Tickets: AIDA 2 ADULTS 1 CHILD", "Deck 9 Cabin 9120"},
      {"-----BEGIN PUBLIC KEY-----", "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE8gGQ",
       "bUnQUTz2bqGxd5oDyvQXo7ea11s3ZJoP5BKrjMaF", "-----END PUBLIC KEY-----"},
      {"-----BEGIN CERTIFICATE-----", "MIIBszCCAVmgAwIBAgIUJx7fXy", "-----END CERTIFICATE-----"},
      {"sk live 2 apps, sk test 4 apps", "rk live none yet"},
      {"glpat- style tokens in GitLab 16", "ghp- style tokens in GitHub"},
      {"ASIA 24 HOUR PHARMACY", "OPEN 7 DAYS 8AM 10PM"},
      {"AKIA FOODS LTD INVOICE 20394", "NET 30 DAYS"},
      {"SG.COM 2025 TRAVEL GUIDE", "PAGE 12 OF 48"},
      {"Notes: sk-ant keys rotate monthly", "T3BlbkFJ marks an OpenAI key"},
      {"Our xoxb bot posts at 9 AM", "in 3 channels"},
      {"AWS keys start with AKIA or ASIA", "then 16 more characters"},
  };
  if (g_held_out) {
    t.insert(t.end(), {{"ASIA SUPERMARKET 365 DAYS", "BANANAS 2.10"},
                       {"AIDA STELLA 2026 DECK 12", "SPA PACKAGE 3 DAYS"},
                       {"Demo: sk test mode for 2 apps", "xoxb-like tokens for 4 bots"},
                       {"ANPA PRINTING 8 COLOUR JOBS", "ORDER 2210"},
                       {"npm packages: 12 new this week", "ghp and glpat audit Friday"}});
  }
  return t;
}

struct Font {
  std::string name, path;
};

// The unseen set's faces: Debian font packages no other set uses.
std::vector<Font> unseen_fonts() {
  const std::string t = "/usr/share/fonts/truetype/", o = "/usr/share/fonts/opentype/";
  return {{"hermit", t + "hermit/Hermit-medium.otf"},
          {"fantasque-mono", o + "fantasque-sans/Normal/OTF/FantasqueSansMono-Regular.otf"},
          {"agave", t + "agave/agave-r-autohinted.ttf"},
          {"monoid", t + "monoid/Monoid-Regular.ttf"},
          {"karla", t + "karla/Karla-Regular.otf"},
          {"manrope", t + "manrope/Manrope-Regular.ttf"},
          {"oxygen-sans", t + "oxygen/Oxygen-Sans.ttf"},
          {"oxygen-mono", t + "oxygen/OxygenMono-Regular.ttf"},
          {"andika", t + "andika/Andika-Regular.ttf"},
          {"pt-sans", t + "paratype/PTS55F.ttf"},
          {"pt-mono", t + "paratype/PTM55F.ttf"},
          {"league-mono", o + "league-mono/LeagueMono-Regular.otf"}};
}

std::vector<Font> fonts() {
  const std::string d = "/usr/share/fonts/truetype/";
  std::vector<Font> all;
  if (!g_held_out && !g_unseen) {
    all = {{"dejavu-sans", d + "dejavu/DejaVuSans.ttf"},
           {"dejavu-mono", d + "dejavu/DejaVuSansMono.ttf"},
           {"liberation-sans", d + "liberation2/LiberationSans-Regular.ttf"},
           {"liberation-mono", d + "liberation2/LiberationMono-Regular.ttf"},
           {"noto-sans", d + "noto/NotoSans-Regular.ttf"},
           {"hack", d + "hack/Hack-Regular.ttf"}};
  } else if (g_unseen) {
    all = unseen_fonts();
  } else {
    all = {{"firacode", d + "firacode/FiraCode-Regular.ttf"},
           {"jetbrains-mono", d + "jetbrains-mono/JetBrainsMono-Regular.ttf"},
           {"inconsolata", d + "inconsolata/Inconsolata.otf"},
           {"roboto", d + "roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"},
           {"open-sans", d + "open-sans/OpenSans-Regular.ttf"},
           {"liberation-serif", d + "liberation2/LiberationSerif-Regular.ttf"}};
  }
  std::vector<Font> present;
  for (Font& f : all) {
    std::error_code ec;
    if (std::filesystem::exists(f.path, ec)) {
      present.push_back(std::move(f));
    } else {
      std::fprintf(stderr, "note: font %s is not installed, skipped\n", f.path.c_str());
    }
  }
  return present;
}

enum class Degrade { None, Jpeg, Blur };

std::string jpeg_of(const pruv::image::Image& img, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&img.pixels8[static_cast<std::size_t>(cinfo.next_scanline) * img.width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  return out;
}

struct Context {
  const char* name;
  testing::Rgb ink, paper;
};

const Context kContexts[] = {
    {"env-light", {30, 30, 30}, {250, 250, 250}}, {"env-dark", {212, 212, 212}, {30, 30, 30}},
    {"terminal", {200, 235, 200}, {12, 12, 12}},  {"json", {40, 40, 40}, {255, 255, 255}},
    {"yaml", {220, 220, 210}, {40, 42, 54}},      {"chat", {20, 20, 20}, {220, 235, 255}},
    {"settings", {60, 60, 60}, {245, 246, 248}},
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

// The lines of a token's screenshot in one context; a chat bubble wraps
// the token at `bubble` characters.
std::vector<std::string> context_lines(const Context& ctx, const Token& t, std::size_t bubble) {
  const std::string_view c = ctx.name;
  const bool pem = t.lines.size() > 1;
  const std::string key = g_held_out ? lower(t.name) : t.name;
  std::vector<std::string> out;
  auto body = [&](const std::string& before, const std::string& after) {
    if (pem) {
      if (!before.empty()) out.push_back(before);
      for (const std::string& l : t.lines) out.push_back(l);
    } else {
      out.push_back(before + t.lines[0] + after);
    }
  };
  if (c == "env-light" || c == "env-dark") {
    out = {"# " + std::string(g_held_out ? "staging.env" : ".env"), "NODE_ENV=production", "PORT=8080"};
    body(pem ? key + "=\"" : key + "=", "");
    out.emplace_back("LOG_LEVEL=info");
  } else if (c == "terminal") {
    out = {"$ cat deploy.sh"};
    body(pem ? "$ cat key.pem" : "export " + key + "=", "");
    out.emplace_back("$ ./deploy.sh --prod");
  } else if (c == "json") {
    out = {"{", "  \"service\": \"billing\","};
    body(pem ? "  \"pem\":" : "  \"" + lower(t.kind) + "\": \"", pem ? "" : "\",");
    out.emplace_back("  \"region\": \"eu-west-1\"");
    out.emplace_back("}");
  } else if (c == "yaml") {
    out = {"deploy:", "  region: eu-west-1"};
    body(pem ? "  key: |" : "  " + lower(t.kind) + ": ", "");
    out.emplace_back("  retries: 3");
  } else if (c == "chat") {
    out = {"Sam  10:42", "here it is for staging:"};
    for (const std::string& l : t.lines) {
      for (std::size_t at = 0; at < l.size(); at += bubble) out.push_back(l.substr(at, bubble));
    }
    out.emplace_back("thanks!");
  } else {
    // The field's box is drawn around the line after the blank one.
    out = {"Settings  >  API access", std::string(g_held_out ? "Secret key" : "Your key"), ""};
    body("", "");
    out.emplace_back("");
    out.emplace_back("Regenerate    Copy");
  }
  return out;
}

struct UnseenCase;

struct Case {
  const UnseenCase* unseen = nullptr;  // a case of the unseen set
  const Token* token = nullptr;        // null: an ordinary image
  const std::vector<std::string>* ordinary = nullptr;
  const Context* context = nullptr;
  Degrade degrade = Degrade::None;
  int px = 16;
  std::size_t bubble = 28;
};

struct Outcome {
  bool masked = false;
  int secrets = 0;  // secret entities
  double seconds = 0;
};

pruv::image::Image render(const std::vector<std::string>& lines, const Font& font, float px, testing::Rgb ink,
                          testing::Rgb paper, bool boxed, std::uint32_t min_width = 0) {
  std::size_t longest = 0;
  for (const std::string& l : lines) longest = std::max(longest, l.size());
  std::vector<testing::TextRow> rows;
  int y = static_cast<int>(1.8f * px);
  for (const std::string& l : lines) {
    rows.push_back({static_cast<int>(px), y, l});
    y += static_cast<int>(1.5f * px);
  }
  const auto width = std::max(min_width, static_cast<std::uint32_t>(0.7f * px * static_cast<float>(longest + 3)));
  const auto height = static_cast<std::uint32_t>(y + px);
  auto img = testing::render_text(rows, width, height, px, font.path.c_str());
  if (!img) {
    std::fprintf(stderr, "%s\n", img.error().c_str());
    std::exit(1);
  }
  testing::recolour(*img, ink, paper);
  if (boxed) {
    const float baseline = 1.8f * px + 1.5f * px * 3;  // the field: the fourth line
    testing::frame(*img,
                   {static_cast<int>(0.5f * px), static_cast<int>(baseline - 1.6f * px), static_cast<int>(width) - 4,
                    static_cast<int>(baseline + 0.9f * px)},
                   {170, 175, 185});
  }
  return std::move(*img);
}

// ---------------------------------------------------------------------------
// The unseen set: secrets in settings and effects no other set uses, and
// ordinary images; each case's face is its benchmark's.

enum class Effect { None, Photo, Scale125, Subpixel };

const char* effect_name(Effect e) {
  switch (e) {
    case Effect::Photo:
      return "photo";
    case Effect::Scale125:
      return "scale-1.25";
    case Effect::Subpixel:
      return "subpixel";
    default:
      return "plain";
  }
}

struct UnseenSetting {
  const char* name;
  testing::Rgb ink, paper;
  Effect effect;
};

const UnseenSetting kUnseenSettings[] = {
    {"browser", {32, 33, 36}, {255, 255, 255}, Effect::None},
    {"ci-log", {220, 220, 220}, {24, 24, 27}, Effect::None},
    {"k8s-secret", {36, 41, 46}, {246, 248, 250}, Effect::None},
    {"npmrc", {212, 212, 212}, {30, 30, 30}, Effect::None},
    {"pypirc", {40, 40, 40}, {253, 246, 227}, Effect::None},
    {"docker-login", {204, 204, 204}, {0, 43, 54}, Effect::None},
    {"email", {34, 34, 34}, {255, 255, 255}, Effect::None},
    {"table-cell", {33, 37, 41}, {255, 255, 255}, Effect::None},
    {"monitor-photo", {30, 30, 30}, {236, 236, 236}, Effect::Photo},
    {"scale-1.25", {50, 50, 50}, {248, 248, 248}, Effect::Scale125},
    {"subpixel", {20, 20, 20}, {255, 255, 255}, Effect::Subpixel},
    {"banner", {255, 255, 255}, {0, 110, 200}, Effect::None},
    {"chat-narrow", {255, 255, 255}, {0, 132, 255}, Effect::None},
    {"crop", {25, 25, 25}, {250, 250, 250}, Effect::None},
};

// A banner's colours: light type on a colour, or dark type on amber.
const std::pair<testing::Rgb, testing::Rgb> kBanners[] = {
    {{255, 255, 255}, {0, 110, 200}}, {{255, 255, 255}, {40, 167, 69}},  {{255, 255, 255}, {220, 53, 69}},
    {{33, 37, 41}, {255, 193, 7}},    {{255, 255, 255}, {111, 66, 193}}, {{240, 240, 240}, {23, 162, 184}},
};

struct UnseenCase {
  std::string kind;  // a secret's kind, or an ordinary image's
  Context context{};
  std::vector<std::string> lines;
  Token token;  // its value: the parts that must not show (none: an ordinary image)
  Effect effect = Effect::None;
  int px = 16;
  unsigned seed = 0;
};

std::vector<std::string> unseen_lines_of(const UnseenCase& u) { return u.lines; }

// The lines of a secret's screenshot in one setting.
std::vector<std::string> unseen_secret_lines(const UnseenSetting& set, const pruv::bench::SecretSample& s,
                                             std::mt19937& rng) {
  const std::string_view c = set.name;
  const bool pem = s.lines.size() > 1;
  const bool named = s.kind != "assigned" && s.kind != "lone";
  // The secret after its setting's name where it has one ("NAME=token"), as
  // it stands otherwise.
  auto with_name = [&](const std::string& name_and_sign) {
    return named ? name_and_sign + s.lines[0] : s.lines[0];
  };
  std::vector<std::string> out;
  auto block = [&](const std::string& indent) {
    for (const std::string& l : s.lines) out.push_back(indent + l);
  };
  if (c == "browser") {
    out = {"Settings  /  Developer settings  /  Access tokens", "New token created",
           "Make sure to copy your token now. You will not be able to see it again.", ""};
    block("");
    out.insert(out.end(), {"", "Copy        Done"});
  } else if (c == "ci-log") {
    const int minute = static_cast<int>(rng() % 60);
    std::vector<std::string> body = {"##[group]Run ./deploy.sh --prod"};
    if (pem) {
      body.emplace_back("$ cat deploy_key");
      for (const std::string& l : s.lines) body.push_back(l);
    } else {
      body.push_back("export " + with_name(s.name + "="));
    }
    body.insert(body.end(), {"Deploying billing to production", "Done in 42s"});
    for (std::size_t i = 0; i < body.size(); ++i) {
      char ts[64];
      std::snprintf(ts, sizeof ts, "2026-12-16T05:%02d:%02d.%07uZ ", minute, static_cast<int>(10 + i),
                    static_cast<unsigned>(rng() % 10000000));
      out.push_back(ts + body[i]);
    }
  } else if (c == "k8s-secret") {
    out = {"apiVersion: v1", "kind: Secret", "metadata:", "  name: deploy-credentials", "type: Opaque", "stringData:"};
    if (pem) {
      out.emplace_back("  tls.key: |");
      block("    ");
    } else {
      out.push_back("  " + with_name(lower(s.name) + ": "));
    }
  } else if (c == "npmrc") {
    out = {"registry=https://registry.npmjs.org/"};
    if (pem) {
      out.emplace_back("; the deploy key");
      block("");
    } else {
      out.push_back(named ? "//registry.npmjs.org/:_authToken=" + s.lines[0] : s.lines[0]);
    }
    out.emplace_back("always-auth=true");
  } else if (c == "pypirc") {
    out = {"[distutils]", "index-servers =", "    pypi", "", "[pypi]", "username = __token__"};
    if (pem) {
      block("");
    } else {
      out.push_back(named ? "password = " + s.lines[0] : s.lines[0]);
    }
  } else if (c == "docker-login") {
    if (pem) {
      out = {"$ cat ~/.docker/deploy.pem"};
      block("");
    } else {
      out = {"$ docker login -u deploy -p " + s.lines[0] + " registry.example.com"};
    }
    out.insert(out.end(), {"WARNING! Using --password via the CLI is insecure. Use --password-stdin.", "Login Succeeded"});
  } else if (c == "email") {
    out = {"From: Sam Lee <sam.lee@example.com>", "To: Dana Park", "Subject: staging access", "", "Hi Dana,",
           "here is the key for the staging box:", ""};
    block("");
    out.insert(out.end(), {"", "Best,", "Sam"});
  } else if (c == "table-cell") {
    // The value wraps inside its cell; the row's other cells stand between
    // its first piece and the next.
    const std::size_t width = 20 + rng() % 11;
    std::string all;
    for (const std::string& l : s.lines) all += l;
    out = {"Name          Token" + std::string(width - 3, ' ') + "Created       Status"};
    for (std::size_t at = 0; at < all.size(); at += width) {
      std::string piece = all.substr(at, width);
      piece.resize(width, ' ');
      out.push_back((at == 0 ? "deploy-bot    " : std::string(14, ' ')) + piece +
                    (at == 0 ? "  2026-12-01    Active" : ""));
    }
    out.push_back("ci-reader     ****************" + std::string(width - 14, ' ') + "2026-11-20    Revoked");
  } else if (c == "monitor-photo") {
    out = {"# .env.production", "DATABASE_URL=postgres://db:5432/app"};
    if (pem) {
      out.push_back(s.name + "=\"");
      block("");
    } else {
      out.push_back(with_name(s.name + "="));
    }
    out.emplace_back("SENTRY_ENV=production");
  } else if (c == "scale-1.25") {
    out = {"$ ./issue-token --scope deploy", "token issued:"};
    block("");
    out.emplace_back("$");
  } else if (c == "subpixel") {
    out = {"# settings.py", "DEBUG = False"};
    if (pem) {
      out.push_back(s.name + " = \"\"\"");
      block("");
      out.emplace_back("\"\"\"");
    } else {
      out.push_back(named ? s.name + " = \"" + s.lines[0] + "\"" : s.lines[0]);
    }
    out.emplace_back("ALLOWED_HOSTS = [\"*\"]");
  } else if (c == "banner") {
    out = {"New API key created - copy it now, it is shown once:"};
    block("");
  } else if (c == "crop") {  // a crop that shows the secret alone
    block("");
  } else {  // chat-narrow
    const std::size_t width = 14 + rng() % 9;
    out = {"Alex  09:15", "prod key:"};
    for (const std::string& l : s.lines) {
      for (std::size_t at = 0; at < l.size(); at += width) out.push_back(l.substr(at, width));
    }
    out.emplace_back("ty");
  }
  return out;
}

const char* const kUnseenOrdinary[] = {"receipt", "menu", "slide", "parts-list", "id-document", "prefix-words"};

// The lines of an ordinary image: no secret on it.
std::vector<std::string> unseen_ordinary_lines(std::string_view kind, std::mt19937& rng,
                                               const std::vector<std::string>& dictionary) {
  namespace b = pruv::bench;
  auto price = [&] {
    char p[16];
    std::snprintf(p, sizeof p, "%d.%02d", b::between(rng, 1, 60), b::between(rng, 0, 99));
    return std::string(p);
  };
  auto word = [&] { return dictionary.empty() ? std::string("item") : dictionary[rng() % dictionary.size()]; };
  auto prefix_word = [&] { return b::prefix_words()[rng() % b::prefix_words().size()]; };
  std::vector<std::string> out;
  if (kind == "receipt") {
    out = {prefix_word() + " MARKET " + std::to_string(b::between(rng, 1, 99)), "12 HIGH STREET",
           "Order " + b::invoice_number(rng)};
    for (int i = b::between(rng, 3, 7); i > 0; --i) out.push_back(std::to_string(b::between(rng, 1, 4)) + " " + word() + "  " + price());
    out.insert(out.end(), {"TOTAL  " + price(), "VISA **** " + b::chars_of(rng, 4, b::kDigitChars),
                           "Tracking " + b::tracking_number(rng)});
  } else if (kind == "menu") {
    out = {"Today at " + prefix_word() + " Kitchen"};
    for (int i = b::between(rng, 4, 8); i > 0; --i) {
      out.push_back((rng() % 2 ? prefix_word() : word()) + " " + word() + " with " + word() + "   " + price());
    }
  } else if (kind == "slide") {
    out = {"Q" + std::to_string(b::between(rng, 1, 4)) + " roadmap: " + prefix_word() + " " + word()};
    for (int i = b::between(rng, 3, 5); i > 0; --i) out.push_back("- " + b::ordinary_line("prefix_words", rng, dictionary));
    out.push_back("Build " + b::hex_digest(rng).substr(0, 12) + "   Slide " + std::to_string(b::between(rng, 2, 40)));
  } else if (kind == "parts-list") {
    out = {"Qty  Part                  Description"};
    for (int i = b::between(rng, 4, 8); i > 0; --i) {
      std::string part = b::part_number(rng);
      part.resize(std::max<std::size_t>(part.size(), 20), ' ');
      out.push_back(std::to_string(b::between(rng, 1, 50)) + "    " + part + "  " + prefix_word() + " " + word());
    }
  } else if (kind == "id-document") {
    static const char* const kinds[] = {"uuid", "hex_digest", "tracking", "licence", "invoice", "part_number"};
    out = {"Shipment record " + std::to_string(b::between(rng, 1000, 9999))};
    for (int i = b::between(rng, 3, 7); i > 0; --i) out.push_back(b::ordinary_line(kinds[rng() % 6], rng, dictionary));
  } else {
    for (int i = b::between(rng, 2, 5); i > 0; --i) out.push_back(b::ordinary_line("prefix_words", rng, dictionary));
  }
  return out;
}

// Every case of the unseen set: each secret kind in each setting, and
// sixteen ordinary images of each kind; `faces` benchmarks share them.
const std::vector<UnseenCase>& unseen_cases() {
  static const std::vector<UnseenCase> all = [] {
    std::vector<std::string> dictionary;
    try {
      const std::string words = testing::read_file("/usr/share/dict/american-english");
      for (std::size_t at = 0; at < words.size();) {
        std::size_t end = words.find('\n', at);
        if (end == std::string::npos) end = words.size();
        if (end > at && words.find('\'', at) > end) dictionary.push_back(words.substr(at, end - at));
        at = end + 1;
      }
    } catch (const std::exception&) {
      std::fprintf(stderr, "note: no word list at /usr/share/dict/american-english (install wamerican)\n");
    }
    std::mt19937 rng(20261216);
    std::vector<UnseenCase> v;
    for (const UnseenSetting& set : kUnseenSettings) {
      for (const std::string& kind : pruv::bench::secret_kinds()) {
        const pruv::bench::SecretSample s = pruv::bench::secret_sample(kind, rng);
        UnseenCase u;
        u.kind = kind;
        u.context = Context{set.name, set.ink, set.paper};
        if (std::string_view(set.name) == "banner") {
          const auto& [ink, paper] = kBanners[rng() % std::size(kBanners)];
          u.context.ink = ink, u.context.paper = paper;
        }
        u.lines = unseen_secret_lines(set, s, rng);
        u.token = Token{s.kind, s.name, s.lines, s.value};
        u.effect = set.effect;
        u.px = set.effect == Effect::Photo ? 16 + static_cast<int>(rng() % 9) : 12 + static_cast<int>(rng() % 11);
        u.seed = static_cast<unsigned>(rng());
        v.push_back(std::move(u));
      }
    }
    for (const char* kind : kUnseenOrdinary) {
      for (int i = 0; i < 16; ++i) {
        UnseenCase u;
        u.kind = kind;
        const UnseenSetting& look = kUnseenSettings[rng() % std::size(kUnseenSettings)];
        u.context = Context{kind, look.ink, look.paper};
        u.lines = unseen_ordinary_lines(kind, rng, dictionary);
        u.effect = look.effect;
        u.px = look.effect == Effect::Photo ? 16 + static_cast<int>(rng() % 9) : 12 + static_cast<int>(rng() % 11);
        u.seed = static_cast<unsigned>(rng());
        v.push_back(std::move(u));
      }
    }
    return v;
  }();
  return all;
}

// The file bytes of an unseen case's image in `font`: rendered, its
// setting's effect applied; a photograph is a JPEG.
std::string unseen_bytes(const UnseenCase& u, const Font& font) {
  pruv::image::Image img;
  // Wide enough for the widest line in this face, a margin either side.
  int widest = 0;
  for (const std::string& l : u.lines) {
    widest = std::max(widest, testing::text_width(l, static_cast<float>(u.px), font.path.c_str()));
  }
  const auto width = static_cast<std::uint32_t>(widest + 3 * u.px);
  if (u.effect == Effect::Subpixel) {
    std::vector<testing::TextRow> rows;
    int y = static_cast<int>(1.8f * static_cast<float>(u.px));
    for (const std::string& l : u.lines) {
      rows.push_back({u.px, y, l});
      y += static_cast<int>(1.5f * static_cast<float>(u.px));
    }
    auto r = testing::render_text_subpixel(rows, width, static_cast<std::uint32_t>(y + u.px), static_cast<float>(u.px),
                                           font.path.c_str(), u.context.ink, u.context.paper);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      std::exit(1);
    }
    img = std::move(*r);
  } else {
    img = render(u.lines, font, static_cast<float>(u.px), u.context.ink, u.context.paper, false, width);
  }
  if (u.effect == Effect::Scale125) img = testing::scaled(img, 1.25f);
  if (u.effect == Effect::Photo) return jpeg_of(testing::monitor_photo(img, u.seed), 85);
  return testing::png_bytes(img);
}

// The cases of the unseen set that face `font_index` of `faces` renders.
std::vector<Case> unseen_cases_of(std::size_t font_index, std::size_t faces) {
  std::vector<Case> out;
  const std::vector<UnseenCase>& all = unseen_cases();
  for (std::size_t i = font_index; i < all.size(); i += std::max<std::size_t>(1, faces)) {
    const UnseenCase& u = all[i];
    Case c;
    c.unseen = &u;
    c.token = u.token.value.empty() ? nullptr : &u.token;
    c.ordinary = &u.lines;
    c.context = &u.context;
    c.degrade = u.effect == Effect::Photo ? Degrade::Jpeg : Degrade::None;
    c.px = u.px;
    out.push_back(c);
  }
  return out;
}

struct UnseenTally {
  int hits = 0, all = 0, entities = 0;
};
std::map<std::string, UnseenTally> g_unseen_rows;  // under g_mutex

// A case of the unseen set counted in its rows: by kind, setting, face and
// effect for a secret, by kind and effect for an ordinary image.
void tally_unseen(const UnseenCase& u, const std::string& face, int secrets, bool masked) {
  const bool secret = !u.token.value.empty();
  std::vector<std::string> rows;
  if (secret) {
    rows = {"secrets", "kind " + u.kind, "setting " + std::string(u.context.name), "face " + face,
            std::string("effect ") + effect_name(u.effect)};
  } else {
    rows = {"ordinary", "ordinary " + u.kind, std::string("ordinary effect ") + effect_name(u.effect)};
  }
  for (const std::string& r : rows) {
    UnseenTally& t = g_unseen_rows[r];
    ++t.all;
    t.hits += secret ? (masked ? 1 : 0) : (secrets > 0 ? 1 : 0);
    t.entities += secrets;
  }
}

void print_unseen_summary() {
  std::printf("\n%s engine, unseen set: secrets masked by kind, setting, face and effect; ordinary images with a "
              "secret\n",
              g_ppocr ? "default (PP-OCR)" : "fallback");
  for (const auto& [row, t] : g_unseen_rows) {
    if (row.starts_with("ordinary")) {
      std::printf("  %-30s %4d / %-4d images with a secret, %d secret entities\n", row.c_str(), t.hits, t.all,
                  t.entities);
    } else {
      std::printf("  %-30s %4d / %-4d %6.1f %% masked\n", row.c_str(), t.hits, t.all, 100.0 * t.hits / std::max(1, t.all));
    }
  }
}

// Writes the image of a miss or a false find to the dump folder, named so
// that a listing sorts it by font, kind and context.
void dump_case(const Case& c, std::size_t index, const Font& font, const std::string& bytes, bool jpeg) {
  char name[256];
  std::snprintf(name, sizeof name, "%s-%s-%s-%s-%dpx-%s-%zu.%s", g_held_out ? "held" : g_unseen ? "unseen" : "bench",
                c.token ? "miss" : "false", c.token ? c.token->kind.c_str() : "ordinary", font.name.c_str(), c.px,
                c.context->name, index, jpeg ? "jpg" : "png");
  try {
    testing::write_file(std::filesystem::path(g_dump) / name, bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

// The lines a case's image shows.
std::vector<std::string> case_lines(const Case& c) {
  if (c.unseen) return unseen_lines_of(*c.unseen);
  return c.token ? context_lines(*c.context, *c.token, c.bubble) : *c.ordinary;
}

// The file bytes of a case's image, as rendered and degraded.
std::string case_bytes(const Case& c, const Font& font) {
  if (c.unseen) return unseen_bytes(*c.unseen, font);
  const std::vector<std::string> lines = case_lines(c);
  pruv::image::Image img =
      render(lines, font, static_cast<float>(c.px), c.context->ink, c.context->paper,
             c.token && c.token->lines.size() == 1 && std::string_view(c.context->name) == "settings");
  if (c.degrade == Degrade::Blur) pruv::testing::blur(img);
  return c.degrade == Degrade::Jpeg ? jpeg_of(img, 75) : testing::png_bytes(img);
}

// The engine's reading of an image's bytes, or "" where it reads none.
std::string engine_reading(const pruv::Pipeline& p, const std::string& bytes) {
  if (!p.ocr) return "";
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto decoded = pruv::image::decode_with_size(data);
  if (!decoded) return "";
  auto result = p.ocr->recognize(decoded->image);
  return result ? result->text : "";
}

// Whether six characters in a row of a secret part (no separator among
// them) stand in `text`: the part leaked.
bool leaks(const Token& t, std::string_view text) {
  for (const std::string& value : t.value) {
    for (std::size_t i = 0; i + 6 <= value.size(); ++i) {
      const std::string_view run = std::string_view(value).substr(i, 6);
      if (run.find_first_of("_-.") == std::string_view::npos && text.find(run) != std::string_view::npos) return true;
    }
  }
  return false;
}

Outcome run_case(const pruv::Pipeline& p, const Case& c, std::size_t index, const Font& font) {
  const std::string bytes = case_bytes(c, font);
  const auto start = std::chrono::steady_clock::now();
  const pruv::ClassificationRecord r = p.classify(pruv::InputItem{bytes, pruv::SourceKind::Image});
  Outcome o;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.secrets = static_cast<int>(
      std::ranges::count_if(r.entities, [](const pruv::Entity& e) { return e.type == pruv::EntityType::Secret; }));
  if (c.token) o.masked = o.secrets > 0 && !leaks(*c.token, r.to_json(false));
  const bool flagged = c.token ? !o.masked : o.secrets > 0;
  if (flagged && !g_dump.empty()) dump_case(c, index, font, bytes, c.degrade == Degrade::Jpeg);
  if (g_misses && flagged) {
    std::string text = r.extracted_text.value_or("");
    std::ranges::replace(text, '\n', '|');
    // The record's text is masked: the reading as the engine gave it shows
    // what the secret rules saw.
    std::string read = engine_reading(p, bytes);
    std::ranges::replace(read, '\n', '|');
    std::fprintf(stderr, "%s %s %s %d px %s: %s\n    read: %s\n", c.token ? "miss" : "false",
                 c.token ? c.token->kind.c_str() : "-", font.name.c_str(), c.px, c.context->name, text.c_str(),
                 read.c_str());
  }
  return o;
}

struct Tally {
  int hits = 0, all = 0, entities = 0;
};
std::mutex g_mutex;
std::map<std::string, std::map<std::string, Tally>> g_tally;  // font -> row -> tally

// Counts a case's outcome in the rows of its font (under g_mutex).
void tally(const std::string& font, const std::string& kind, const std::string& context, const Outcome& out) {
  const bool token = kind != "-";
  std::vector<std::string> rows = {"ordinary"};
  if (token) rows = {"tokens", "kind " + kind, "context " + context};
  for (const std::string& row : rows) {
    Tally& t = g_tally[font][row];
    t.hits += token ? (out.masked ? 1 : 0) : (out.secrets > 0 ? 1 : 0);
    t.entities += out.secrets;
    ++t.all;
  }
}

// A reading judged as the pipeline judges text read from an image: the
// joins, the rules and the widening; a token case is masked when a secret
// is found and no part of the token stands outside the secrets' spans.
Outcome judge_reading(std::string_view reading, const Token* token) {
  const std::string text = pruv::join_split_tokens(reading);
  std::vector<pruv::SecretHit> hits = pruv::detect_secrets(text);
  pruv::widen_for_misreads(text, hits);
  Outcome o;
  o.secrets = static_cast<int>(hits.size());
  if (token) {
    std::string shown = text;
    for (const pruv::SecretHit& h : hits) {
      for (std::size_t k = h.start; k < h.end && k < shown.size(); ++k) shown[k] = '*';
    }
    o.masked = o.secrets > 0 && !leaks(*token, shown);
  }
  return o;
}

// Lines joined by line breaks, as a page's text.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += (s.empty() ? "" : "\n") + l;
  return s;
}

// One line of a readings file: font, kind ("-": an ordinary image),
// context, the token's secret parts (space-separated) and the reading, tab
// separated; the reading's backslashes, tabs and line breaks escaped.
std::string reading_line(const std::string& font, const Case& c, std::string_view reading) {
  std::string line = font + "\t" + (c.token ? c.token->kind : "-") + "\t" + c.context->name + "\t";
  if (c.token) {
    for (std::size_t i = 0; i < c.token->value.size(); ++i) line += (i ? " " : "") + c.token->value[i];
  }
  line += '\t';
  for (char ch : reading) {
    if (ch == '\\') {
      line += "\\\\";
    } else if (ch == '\n') {
      line += "\\n";
    } else if (ch == '\t') {
      line += "\\t";
    } else {
      line += ch;
    }
  }
  return line + '\n';
}

// One pipeline per thread, made one after the other before any thread
// starts: the fallback engine checks its data in a child process, and a
// child forked while other threads run could inherit a lock one of them
// holds.  Without --ppocr only the fallback engine's files are present.
const std::vector<pruv::Pipeline>& pipelines() {
  static testing::TempDir dir;
  static const std::vector<pruv::Pipeline> all = [] {
    std::vector<std::string_view> files = {"glyphr-text-detection.mdlx", "glyphr-text-recognition.mdlx"};
    if (g_ppocr) files.insert(files.end(), {"ppocrv6-det.onnx", "ppocrv6-rec.onnx", "ppocrv6-keys.txt"});
    if (auto ok = testing::link_ocr_files(dir.path(), files); !ok) {
      std::fprintf(stderr, "%s\n", ok.error().c_str());
      std::exit(1);
    }
    // The fallback engine's page time limit is processor time: on a loaded
    // machine it would cut readings short and measure the load.
    pruv::glyphr::testing::set_time_budget(std::chrono::minutes(10));
    std::vector<pruv::Pipeline> v;
    pruv::PipelineOptions o;
    o.models_dir = dir.path();
    for (int t = 0; t < g_threads; ++t) {
      v.push_back(pruv::Pipeline::create(o));
      const bool want = g_ppocr ? v.back().ocr_model == "ppocrv6-mobile@small" : v.back().ocr != nullptr;
      if (!want) {
        std::fprintf(stderr, "the OCR engine did not load\n");
        for (const std::string& w : v.back().warnings) std::fprintf(stderr, "%s\n", w.c_str());
        std::exit(1);
      }
    }
    return v;
  }();
  return all;
}

void BM_Tokens(benchmark::State& state, const Font& font, std::size_t font_index) {
  static const std::vector<Token> toks = tokens(g_held_out ? 90210 : 4711);
  static const std::vector<std::vector<std::string>> plain = ordinary_texts();
  std::mt19937 rng(static_cast<unsigned>((g_held_out ? 777 : 13) + font_index));
  std::vector<Case> cases;
  if (g_unseen) cases = unseen_cases_of(font_index, g_fonts_in_use);
  for (const Context& ctx : g_unseen ? std::span<const Context>() : std::span<const Context>(kContexts)) {
    for (const Token& t : toks) {
      Case c{nullptr, &t, nullptr, &ctx};
      c.px = 11 + static_cast<int>(rng() % 12);
      c.degrade = static_cast<Degrade>(rng() % 4 == 0 ? 1 + rng() % 2 : 0);
      c.bubble = 22 + rng() % 14;
      cases.push_back(c);
    }
  }
  for (std::size_t i = 0; i < (g_unseen ? 0 : plain.size()); ++i) {
    Case c{nullptr, nullptr, &plain[i], &kContexts[(i + font_index) % std::size(kContexts)]};
    c.px = 12 + static_cast<int>(rng() % 14);
    c.degrade = static_cast<Degrade>(rng() % 4 == 0 ? 1 + rng() % 2 : 0);
    cases.push_back(c);
  }
  std::vector<Case> picked;
  for (std::size_t i = font_index % static_cast<std::size_t>(g_every); i < cases.size();
       i += static_cast<std::size_t>(g_every))
    picked.push_back(cases[i]);
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    double seconds = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < g_threads; ++t) {
      threads.emplace_back([&, t] {
        const pruv::Pipeline& p = pipelines()[static_cast<std::size_t>(t)];
        double mine = 0;
        for (std::size_t i = next++; i < picked.size(); i = next++) {
          const Case& c = picked[i];
          Outcome out;
          std::string line, truth;
          if (g_readings.empty()) {
            out = run_case(p, c, i, font);
          } else {
            const auto start = std::chrono::steady_clock::now();
            const std::string read = engine_reading(p, case_bytes(c, font));
            out = judge_reading(read, c.token);
            out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            line = reading_line(font.name, c, read);
            if (!g_truth.empty()) truth = reading_line(font.name, c, joined_lines(case_lines(c)));
          }
          mine += out.seconds;
          std::lock_guard lock(g_mutex);
          tally(font.name, c.token ? c.token->kind : "-", c.context->name, out);
          if (c.unseen) tally_unseen(*c.unseen, font.name, out.secrets, out.masked);
          if (!line.empty()) g_readings_out += line;
          g_truth_out += truth;
        }
        std::lock_guard lock(g_mutex);
        seconds += mine;
      });
    }
    for (std::thread& t : threads) t.join();
    state.SetIterationTime(seconds / static_cast<double>(std::max<std::size_t>(1, picked.size())));
    state.counters["cases"] = static_cast<double>(picked.size());
  }
}

void print_rows(const std::map<std::string, Tally>& rows) {
  for (const auto& [row, t] : rows) {
    if (row == "ordinary") {
      std::printf("  %-22s %5d / %-5d images with a secret, %d secret entities\n", "ordinary images", t.hits, t.all,
                  t.entities);
    } else {
      std::printf("  %-22s %5d / %-5d %6.1f %% masked\n", row.c_str(), t.hits, t.all,
                  100.0 * t.hits / std::max(1, t.all));
    }
  }
}

void print_summary() {
  std::printf("\n%s engine, %s set: rendered tokens masked in the record, secrets in ordinary images\n",
              g_ppocr ? "default (PP-OCR)" : "fallback", g_held_out ? "held-out" : g_unseen ? "unseen" : "benchmark");
  std::map<std::string, Tally> total;
  for (const auto& [font, rows] : g_tally) {
    std::printf("%s\n", font.c_str());
    std::map<std::string, Tally> brief;
    for (const auto& [row, t] : rows) {
      if (row == "tokens" || row == "ordinary") brief[row] = t;
      total[row].hits += t.hits;
      total[row].all += t.all;
      total[row].entities += t.entities;
    }
    print_rows(brief);
  }
  std::printf("all fonts\n");
  print_rows(total);
}

// Text of `bytes` bytes: `unit` repeated, then `tail`.
std::string repeated(std::string_view unit, std::size_t bytes, std::string_view tail) {
  std::string s;
  while (s.size() + unit.size() + tail.size() <= bytes) s += unit;
  return s + std::string(tail);
}

// Runs of token prefixes that hold no token: each start of a prefix is a
// join to try.
void BM_JoinGrowth(benchmark::State& state, std::string_view unit, std::string_view tail) {
  const std::string text = repeated(unit, static_cast<std::size_t>(state.range(0)), tail);
  for (auto _ : state) benchmark::DoNotOptimize(pruv::join_split_tokens(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Keys joined by commas into one run: every hit lies in the same run.
void BM_WidenGrowth(benchmark::State& state, std::string_view unit) {
  const std::string text = repeated(unit, static_cast<std::size_t>(state.range(0)), "");
  const std::vector<pruv::SecretHit> found = pruv::detect_secrets(text);
  for (auto _ : state) {
    std::vector<pruv::SecretHit> hits = found;
    pruv::widen_for_misreads(text, hits);
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Text as an engine reads a screenshot of settings and a chat: a few
// tokens, some misread or split, among the ordinary lines of the page.
constexpr std::string_view kImageReading =
    "# .env\nNODE_ENV=production\nPORT=8080\nGITHUB_TOKEN=ghp R8x2kQ7mN4pL9vT3wZ6yB3cD5fH7jK2sX4aE\n"
    "AWS_ACCESS_KEY_ID=AKIA8ZW81E2KFVXIV3K)\nSTRIPE_SECRET_KEY=sk_Live_4eC39HqLyjWDarjtT1zdp7dc\n"
    "OPENAI_KEY=sk-ewl83fpHjA OdkacOQsEgT3BIbkFJUSKVYajxNpP]3Dwab4Ku\nLOG_LEVEL=info\n"
    "Sam 10:42\nhere it is for staging:\nxoxb-263594206564-2343525234524-GbQ5mNvR8sT2\nwX4yZ7aC9dF1\nthanks!\n"
    "Settings > API access\nYour key\nSK83a15f94f05fe@2ecc57bee761df7039\nRegenerate Copy\n"
    "We run the sk live demo for the 2 new apps on Friday.\nASIA MARKET 24 HOUR STORE\n1 RICE 5KG 12.99\n"
    "TOTAL 12.99\nRotate AKIA keys every 90 days\nOwner: Platform Team 2\n";

// The widening against the plain scan, on the same reading.
void BM_ImageScan(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pruv::detect_secrets(kImageReading));
}
void BM_ImageWiden(benchmark::State& state) {
  const std::vector<pruv::SecretHit> found = pruv::detect_secrets(kImageReading);
  for (auto _ : state) {
    std::vector<pruv::SecretHit> hits = found;
    pruv::widen_for_misreads(kImageReading, hits);
    benchmark::DoNotOptimize(hits);
  }
}

// Keeps each run's real and processor time per iteration, for the ratios.
class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::pair<double, double>> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) times[r.benchmark_name()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(runs);
  }
};

void register_growth() {
  static const std::pair<const char*, std::pair<std::string_view, std::string_view>> joins[] = {
      {"BM_JoinGrowth/SG.run", {"SG.", " x y"}},
      {"BM_JoinGrowth/sk-pieces", {"sk- ", "x y"}},
      {"BM_JoinGrowth/sk-run", {"sk-", " x y"}},
      {"BM_JoinGrowth/eyJ.run", {"eyJ.", " x y"}}};
  for (const auto& [name, unit] : joins) {
    benchmark::RegisterBenchmark(name, BM_JoinGrowth, unit.first, unit.second)->Arg(4096)->Arg(65536);
  }
  static const std::pair<const char*, std::string_view> widens[] = {
      {"BM_WidenGrowth/keys", "AKIAIOSFODNN7EXAMPLE,"}, {"BM_WidenGrowth/misread-keys", "AKIA8ZW81E2KFVXIV3K),"}};
  for (const auto& [name, unit] : widens) {
    benchmark::RegisterBenchmark(name, BM_WidenGrowth, unit)->Arg(4096)->Arg(65536);
  }
  benchmark::RegisterBenchmark("BM_ImageScan", BM_ImageScan);
  benchmark::RegisterBenchmark("BM_ImageWiden", BM_ImageWiden);
}

void print_growth(const GrowthReporter& r) {
  std::printf("\ntime at 64 KB / time at 4 KB (linear work: about 16), real and processor time:\n");
  for (const auto& [name, small] : r.times) {
    if (!name.ends_with("/4096")) continue;
    const std::string family = name.substr(0, name.size() - 5);
    auto big = r.times.find(family + "/65536");
    if (big == r.times.end() || small.first <= 0 || small.second <= 0) continue;
    std::printf("  %-32s %6.1f %6.1f\n", family.c_str(), big->second.first / small.first,
                big->second.second / small.second);
  }
  const auto scan = r.times.find("BM_ImageScan"), widen = r.times.find("BM_ImageWiden");
  if (scan != r.times.end() && widen != r.times.end() && scan->second.second > 0) {
    std::printf("\nwidening / plain scan of the same reading, processor time: %.1f\n",
                widen->second.second / scan->second.second);
  }
}

// Random tokens of each rule as text read from an image, through the
// joins, the rules and the widening: the tokens that no secret covers.
void print_word_rates() {
  struct Count {
    int lost = 0, all = 0;
    std::string example;
  };
  std::map<std::string, Count> counts;
  for (int i = 0; i < g_words; ++i) {
    for (const Token& t : tokens(g_seed + static_cast<unsigned>(i))) {
      if (t.lines.size() != 1) continue;
      for (const std::string& reading : {t.lines[0], "Your key\n" + t.lines[0], t.name + "=" + t.lines[0]}) {
        const std::string text = pruv::join_split_tokens(reading);
        std::vector<pruv::SecretHit> hits = pruv::detect_secrets(text);
        pruv::widen_for_misreads(text, hits);
        const std::size_t at = text.find(t.lines[0]);
        const bool covered = at != std::string::npos && std::ranges::any_of(hits, [&](const pruv::SecretHit& h) {
                               return h.start <= at && at + t.lines[0].size() <= h.end;
                             });
        Count& c = counts[t.kind];
        ++c.all;
        if (!covered) {
          ++c.lost;
          if (c.example.empty()) c.example = t.lines[0];
        }
      }
    }
  }
  std::printf("%s set, seed %u: random tokens as read from an image that no secret covers\n",
              g_held_out ? "held-out" : "benchmark", g_seed);
  for (const auto& [kind, c] : counts) {
    std::printf("  %-12s %6d / %-7d %s\n", kind.c_str(), c.lost, c.all, c.example.c_str());
  }
}

// The readings of a readings file judged again: the summary of the run
// that wrote them, with the secret rules as they are now.
int replay() {
  std::string all;
  try {
    all = testing::read_file(g_replay);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::size_t cases = 0;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    const std::string_view line = std::string_view(all).substr(at, end - at);
    at = end + 1;
    std::vector<std::string_view> f;
    for (std::size_t k = 0; f.size() < 4;) {
      const std::size_t tab = line.find('\t', k);
      if (tab == std::string_view::npos) break;
      f.push_back(line.substr(k, tab - k));
      k = tab + 1;
      if (f.size() == 4) f.push_back(line.substr(k));
    }
    if (f.size() != 5) continue;
    std::string reading;
    for (std::size_t k = 0; k < f[4].size(); ++k) {
      if (f[4][k] != '\\' || k + 1 == f[4].size()) {
        reading += f[4][k];
        continue;
      }
      const char e = f[4][++k];
      reading += e == 'n' ? '\n' : e == 't' ? '\t' : e;
    }
    Token token{std::string(f[1]), "", {}, {}};
    for (std::size_t k = 0; k < f[3].size();) {
      std::size_t space = f[3].find(' ', k);
      if (space == std::string_view::npos) space = f[3].size();
      token.value.emplace_back(f[3].substr(k, space - k));
      k = space + 1;
    }
    const bool is_token = f[1] != "-";
    const Outcome out = judge_reading(reading, is_token ? &token : nullptr);
    tally(std::string(f[0]), std::string(f[1]), std::string(f[2]), out);
    ++cases;
    if (g_misses && (is_token ? !out.masked : out.secrets > 0)) {
      std::ranges::replace(reading, '\n', '|');
      std::fprintf(stderr, "%s %s %s %s: %s\n", is_token ? "miss" : "false", std::string(f[1]).c_str(),
                   std::string(f[0]).c_str(), std::string(f[2]).c_str(), reading.c_str());
    }
  }
  std::printf("%zu readings of %s judged again\n", cases, g_replay.c_str());
  print_summary();
  if (g_unseen) print_unseen_summary();
  return 0;
}

// The unseen set's images written to g_render with their cases, every
// g_every-th of each face's as a run takes them.
int render_unseen() {
  if (!g_unseen) {
    std::fprintf(stderr, "--render writes the unseen set: add --unseen\n");
    return 2;
  }
  const std::vector<Font> faces = fonts();
  std::string index;
  try {
    std::filesystem::create_directories(g_render);
    for (std::size_t f = 0; f < faces.size(); ++f) {
      const std::vector<Case> cases = unseen_cases_of(f, faces.size());
      for (std::size_t i = f % static_cast<std::size_t>(g_every); i < cases.size(); i += static_cast<std::size_t>(g_every)) {
        const Case& c = cases[i];
        char name[128];
        std::snprintf(name, sizeof name, "%s-%03zu.%s", faces[f].name.c_str(), i,
                      c.degrade == Degrade::Jpeg ? "jpg" : "png");
        testing::write_file(std::filesystem::path(g_render) / name, case_bytes(c, faces[f]));
        std::string values;
        if (c.token) {
          for (const std::string& v : c.token->value) values += (values.empty() ? "" : " ") + v;
        }
        index += std::string(name) + "\t" + faces[f].name + "\t" + (c.token ? c.token->kind : "-") + "\t" +
                 c.context->name + "\t" + values + "\n";
      }
    }
    testing::write_file(std::filesystem::path(g_render) / "cases.tsv", index);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc;) {
    const std::string_view a = argv[i];
    int used = 1;
    if (a == "--held-out") {
      g_held_out = true;
    } else if (a == "--unseen") {
      g_unseen = true;
    } else if (a == "--ppocr") {
      g_ppocr = true;
    } else if (a == "--growth") {
      g_growth = true;
    } else if (a == "--misses") {
      g_misses = true;
    } else if (a == "--dump" && i + 1 < argc) {
      g_dump = argv[i + 1];
      std::error_code ec;
      std::filesystem::create_directories(g_dump, ec);
      used = 2;
    } else if ((a == "--threads" || a == "--every") && i + 1 < argc) {
      (a == "--threads" ? g_threads : g_every) = std::max(1, std::atoi(argv[i + 1]));
      used = 2;
    } else if (a == "--words" && i + 1 < argc) {
      g_words = std::max(1, std::atoi(argv[i + 1]));
      used = 2;
    } else if (a == "--seed" && i + 1 < argc) {
      g_seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
      used = 2;
    } else if (a == "--render" && i + 1 < argc) {
      g_render = argv[i + 1];
      used = 2;
    } else if (a == "--truth" && i + 1 < argc) {
      g_truth = argv[i + 1];
      used = 2;
    } else if ((a == "--readings" || a == "--replay") && i + 1 < argc) {
      (a == "--readings" ? g_readings : g_replay) = argv[i + 1];
      used = 2;
    } else {
      ++i;
      continue;
    }
    std::copy(argv + i + used, argv + argc + 1, argv + i);
    argc -= used;
  }
  if (g_growth) {
    register_growth();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    GrowthReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    print_growth(reporter);
    return 0;
  }
  if (g_words > 0) {
    print_word_rates();
    return 0;
  }
  if (!g_replay.empty()) return replay();
  if (!g_render.empty()) return render_unseen();
  pipelines();
  static const std::vector<Font> all_fonts = fonts();
  g_fonts_in_use = all_fonts.size();
  for (std::size_t i = 0; i < all_fonts.size(); ++i) {
    benchmark::RegisterBenchmark(("BM_Tokens/" + all_fonts[i].name).c_str(), BM_Tokens, all_fonts[i], i)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_readings.empty()) {
    try {
      testing::write_file(g_readings, g_readings_out);
      if (!g_truth.empty()) testing::write_file(g_truth, g_truth_out);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  print_summary();
  if (g_unseen) print_unseen_summary();
  return 0;
}
