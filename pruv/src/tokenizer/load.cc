// Reading tokenizer.json into TokenizerData.

#include <algorithm>
#include <cstdio>

#include "tokenizer/components.h"
#include "tokenizer/json_scan.h"
#include "util/json.h"
#include "util/try.h"

namespace pruv::tokenizer {

namespace {

using json::Kind;
using json::Value;

template <class T>
using Res = std::expected<T, std::string>;

// Padding beyond this many tokens is refused rather than allocated.
constexpr std::uint64_t kMaxPadLength = 1u << 20;

// Where the vocabulary object and the merges array of the model start, when
// they are read straight from the text instead of from the parsed tree.
struct LargeParts {
  // Offset of the vocabulary's '{' in the full source. Left empty when the vocabulary is read from
  // the parsed tree instead.
  std::optional<std::size_t> vocab;
  std::optional<std::size_t> merges;
};

// Builds each component from the parsed tree and reports errors at positions in text_. When large_
// holds offsets, it reads the vocabulary and merges by scanning source_. All methods are const and
// keep no state beyond the three views, so one Loader serves the whole load.
class Loader {
 public:
  // `text` is the text the tree was parsed from; `source` the full
  // description, which the large parts are read from.  Both have the same
  // line and column numbers for everything the tree holds.
  Loader(std::string_view text, std::string_view source, const LargeParts& large)
      : text_(text), source_(source), large_(large) {}

  // The tree records only where a value ends, so every message points just past the offending
  // value. The position is computed in text_, whose lines and columns match the original.
  std::string err(const Value& v, std::string_view msg) const { return json::positioned(text_, v.end, msg); }

  // A member that is absent or null counts as missing.
  static const Value* opt(const Value& obj, std::string_view key) {
    // Treating null like an absent key lets `"key": null` fall back to each reader's default.
    const Value* v = obj.find(key);
    return v == nullptr || v->is_null() ? nullptr : v;
  }

  // Returns def when the key is missing. Any other kind of value, such as 0 or "true", is an
  // error.
  Res<bool> boolean(const Value& obj, std::string_view key, bool def) const {
    const Value* v = opt(obj, key);
    if (v == nullptr) return def;
    if (!v->is_bool()) return std::unexpected(err(*v, fmt("`{}` must be a boolean", key)));
    return v->boolean;
  }

  Res<std::optional<std::string>> opt_string(const Value& obj, std::string_view key) const {
    const Value* v = opt(obj, key);
    if (v == nullptr) return std::optional<std::string>();
    if (!v->is_string()) return std::unexpected(err(*v, fmt("`{}` must be a string", key)));
    return std::optional<std::string>(v->str);
  }

  Res<std::string> string(const Value& obj, std::string_view key, std::string_view def) const {
    PRUV_TRY(auto r, opt_string(obj, key));
    return r.value_or(std::string(def));
  }

  Res<std::string> required_string(const Value& obj, std::string_view key) const {
    const Value* v = opt(obj, key);
    if (v == nullptr) return std::unexpected(err(obj, fmt("missing field `{}`", key)));
    if (!v->is_string()) return std::unexpected(err(*v, fmt("`{}` must be a string", key)));
    return v->str;
  }

  // Accepts only non-negative integers up to max. Negative numbers, fractions and larger values
  // all fail with the same message, which names the range.
  Res<std::uint64_t> uint(const Value& v, std::string_view what, std::uint64_t max) const {
    if (!v.is_number() || v.number_kind != json::NumberKind::PosInt || v.u > max)
      return std::unexpected(err(v, fmt("`{}` must be an integer from 0 to {}", what, max)));
    return v.u;
  }

  Res<std::uint64_t> uint(const Value& obj, std::string_view key, std::uint64_t def, std::uint64_t max) const {
    const Value* v = opt(obj, key);
    if (v == nullptr) return def;
    return uint(*v, key, max);
  }

  // "Right" or "Left", the `direction` of truncation or padding (`what`).
  Res<Direction> direction(const Value& obj, const std::string& dir, std::string_view what) const {
    if (dir == "Right") return Direction::Right;
    if (dir == "Left") return Direction::Left;
    return std::unexpected(err(obj, fmt("unknown {} direction `{}`", what, dir)));
  }

  // Ids are capped at Vocab::kMaxId, so the tables later indexed by id stay bounded.
  Res<std::uint32_t> id(const Value& v, std::string_view what) const {
    PRUV_TRY(auto r, uint(v, what, Vocab::kMaxId));
    return static_cast<std::uint32_t>(r);
  }

  Res<char32_t> single_char(const Value& obj, std::string_view key, char32_t def) const {
    const Value* v = opt(obj, key);
    if (v == nullptr) return def;
    if (!v->is_string() || v->str.empty())
      return std::unexpected(err(*v, fmt("`{}` must be a one-character string", key)));
    std::size_t i = 0;
    char32_t c = uni::next(v->str, i);
    if (i != v->str.size()) return std::unexpected(err(*v, fmt("`{}` must be a one-character string", key)));
    return c;
  }

  // Unlike opt, a missing key is an error here, because every caller needs the array.
  Res<const Value*> array(const Value& obj, std::string_view key) const {
    const Value* v = opt(obj, key);
    if (v == nullptr) return std::unexpected(err(obj, fmt("missing field `{}`", key)));
    if (!v->is_array()) return std::unexpected(err(*v, fmt("`{}` must be an array", key)));
    return v;
  }

  Res<std::string> type_of(const Value& v, std::string_view what) const {
    if (!v.is_object()) return std::unexpected(err(v, fmt("{} must be an object", what)));
    const Value* t = v.find("type");
    if (t == nullptr || !t->is_string()) return std::unexpected(err(v, fmt("{} without a `type`", what)));
    return t->str;
  }

  std::string unknown(const Value& v, std::string_view what, std::string_view type) const {
    return err(v, fmt("unsupported {} type `{}`", what, type));
  }

  // Reads one component of type T (normalizer, pre-tokenizer, post-processor,
  // decoder) of the given type name.
  template <class T>
  using ComponentReader = Res<T> (Loader::*)(const Value&, const std::string&) const;

  // Reads a component into `out`: the nesting limit, the `type` of a `what`
  // object, and a "Sequence" whose `items_key` array is read element by
  // element; any other type is read by `one`.
  template <class T>
  Res<void> component(const Value& v, std::vector<T>& out, std::string_view what, std::string_view items_key,
                      ComponentReader<T> one, int depth = 0) const {
    // Each nested Sequence recurses once per item, so the limit bounds recursion depth on hostile
    // input.
    if (depth > 32) return std::unexpected(err(v, fmt("{}s nested too deeply", what)));
    PRUV_TRY(std::string type, type_of(v, what));
    // Sequences are flattened in order: Sequence[A, Sequence[B, C]] appends A, B, C to out. A
    // Sequence itself is never stored.
    if (type == "Sequence") {
      PRUV_TRY(const Value* items, array(v, items_key));
      for (const auto& item : items->items) PRUV_TRY_VOID(component(item, out, what, items_key, one, depth + 1));
      return {};
    }
    // Calls the per-kind reader through the member pointer, with the type name already checked to
    // be a string.
    PRUV_TRY(T c, (this->*one)(v, type));
    out.push_back(std::move(c));
    return {};
  }

  Res<Pattern> pattern(const Value& obj) const {
    const Value* p = opt(obj, "pattern");
    if (p == nullptr) return std::unexpected(err(obj, "missing field `pattern`"));
    // Accepts only an object with exactly one member, keyed String or Regex, whose value is a
    // string. Anything else falls through to the error below.
    if (p->is_object() && p->members.size() == 1 && p->members[0].value.is_string()) {
      const auto& m = p->members[0];
      if (m.key == "String") return Pattern::from_literal(m.value.str);
      if (m.key == "Regex") {
        auto r = Pattern::compile_regex(m.value.str);
        // A regex that fails to compile is reported at the regex string, with the compiler's
        // message.
        if (!r) return std::unexpected(err(m.value, r.error()));
        return r;
      }
    }
    return std::unexpected(err(*p, "`pattern` must be {\"String\": ...} or {\"Regex\": ...}"));
  }

  Res<SplitBehavior> behavior(const Value& obj, SplitBehavior def) const {
    const Value* v = opt(obj, "behavior");
    if (v == nullptr) return def;
    static constexpr std::pair<std::string_view, SplitBehavior> kNames[] = {
        {"Removed", SplitBehavior::Removed},
        {"Isolated", SplitBehavior::Isolated},
        {"MergedWithPrevious", SplitBehavior::MergedWithPrevious},
        {"MergedWithNext", SplitBehavior::MergedWithNext},
        {"Contiguous", SplitBehavior::Contiguous}};
    if (v->is_string())
      for (const auto& [name, b] : kNames)
        if (v->str == name) return b;
    return std::unexpected(err(*v, "unknown split behavior " + json::describe(*v)));
  }

  // When prepend_scheme is absent, the older add_prefix_space flag decides: true or missing gives
  // Always, false gives Never.
  Res<PrependScheme> prepend_scheme(const Value& obj) const {
    const Value* v = opt(obj, "prepend_scheme");
    if (v == nullptr) {
      PRUV_TRY(bool legacy, boolean(obj, "add_prefix_space", true));
      return legacy ? PrependScheme::Always : PrependScheme::Never;
    }
    if (v->is_string()) {
      if (v->str == "always") return PrependScheme::Always;
      if (v->str == "first") return PrependScheme::First;
      if (v->str == "never") return PrependScheme::Never;
    }
    return std::unexpected(err(*v, "unknown prepend scheme " + json::describe(*v)));
  }

  // --- normalizers -------------------------------------------------------

  // One normalizer of type `t`.
  Res<Normalizer> one_normalizer(const Value& v, const std::string& t) const {
    if (t == "BertNormalizer") {
      BertNormalizer n;
      PRUV_TRY(n.clean_text, boolean(v, "clean_text", true));
      PRUV_TRY(n.handle_chinese_chars, boolean(v, "handle_chinese_chars", true));
      PRUV_TRY(n.lowercase, boolean(v, "lowercase", true));
      // The default for strip_accents is the lowercase value just read, so lowercase must be read
      // first.
      PRUV_TRY(n.strip_accents, boolean(v, "strip_accents", n.lowercase));  // null follows lowercase
      return n;
    }
    if (t == "NFC") return UnicodeNormalizer{uni::Form::NFC};
    if (t == "NFD") return UnicodeNormalizer{uni::Form::NFD};
    if (t == "NFKC") return UnicodeNormalizer{uni::Form::NFKC};
    if (t == "NFKD") return UnicodeNormalizer{uni::Form::NFKD};
    if (t == "Lowercase") return LowercaseNormalizer{};
    if (t == "StripAccents") return StripAccentsNormalizer{};
    if (t == "Strip") {
      PRUV_TRY(bool l, boolean(v, "strip_left", true));
      PRUV_TRY(bool r, boolean(v, "strip_right", true));
      return StripNormalizer{l, r};
    }
    if (t == "Replace") {
      PRUV_TRY(Pattern p, pattern(v));
      PRUV_TRY(std::string c, required_string(v, "content"));
      return ReplaceNormalizer{std::move(p), std::move(c)};
    }
    if (t == "Prepend") {
      PRUV_TRY(std::string p, required_string(v, "prepend"));
      return PrependNormalizer{std::move(p)};
    }
    return std::unexpected(unknown(v, "normalizer", t));
  }

  // --- pre-tokenizers ----------------------------------------------------

  // One pre-tokenizer of type `t`.
  Res<PreTokenizer> one_pre_tokenizer(const Value& v, const std::string& t) const {
    if (t == "BertPreTokenizer") return BertPreTokenizer{};
    if (t == "Whitespace") return WhitespacePreTokenizer{};
    if (t == "WhitespaceSplit") return WhitespaceSplitPreTokenizer{};
    if (t == "ByteLevel") {
      ByteLevelPreTokenizer p;
      PRUV_TRY(p.add_prefix_space, boolean(v, "add_prefix_space", true));
      PRUV_TRY(p.use_regex, boolean(v, "use_regex", true));
      // The GPT-2 pattern is compiled only when use_regex is set. Otherwise p.regex stays default.
      if (p.use_regex) {
        PRUV_TRY(p.regex, Pattern::compile_regex(kGpt2Pattern));
      }
      return p;
    }
    if (t == "Split") {
      SplitPreTokenizer p;
      PRUV_TRY(p.pattern, pattern(v));
      PRUV_TRY(p.behavior, behavior(v, SplitBehavior::Removed));
      PRUV_TRY(p.invert, boolean(v, "invert", false));
      return p;
    }
    if (t == "Metaspace") {
      MetaspacePreTokenizer p;
      PRUV_TRY(p.replacement, single_char(v, "replacement", U'\u2581'));
      PRUV_TRY(p.scheme, prepend_scheme(v));
      PRUV_TRY(p.split, boolean(v, "split", true));
      // The default holds the UTF-8 of U+2581. It is rebuilt here so it always matches the
      // replacement actually read.
      p.replacement_utf8.clear();
      uni::append(p.replacement_utf8, p.replacement);
      return p;
    }
    if (t == "Punctuation") {
      PRUV_TRY(SplitBehavior b, behavior(v, SplitBehavior::Isolated));
      return PunctuationPreTokenizer{b};
    }
    if (t == "Digits") {
      PRUV_TRY(bool ind, boolean(v, "individual_digits", false));
      return DigitsPreTokenizer{ind};
    }
    if (t == "CharDelimiterSplit") {
      PRUV_TRY(char32_t d, single_char(v, "delimiter", U' '));
      return CharDelimiterPreTokenizer{d};
    }
    return std::unexpected(unknown(v, "pre-tokenizer", t));
  }

  // --- models ------------------------------------------------------------

  Res<void> vocab_object(const Value& model, Vocab& vocab) const {
    // When the scanner found the vocabulary, the tree only holds an empty object in its place.
    // Reading the tree here would then give an empty vocabulary.
    if (large_.vocab) return scanned_vocab(*large_.vocab, vocab);
    const Value* v = opt(model, "vocab");
    if (v == nullptr) return std::unexpected(err(model, "missing field `vocab`"));
    if (!v->is_object()) return std::unexpected(err(*v, "`vocab` must be an object"));
    // Reserving for the member count lets Vocab size its arena and index once.
    vocab.reserve(v->members.size());
    for (const auto& m : v->members) {
      PRUV_TRY(std::uint32_t id, this->id(m.value, "vocab id"));
      auto r = vocab.add(m.key, id);
      if (!r) return std::unexpected(err(m.value, r.error()));
    }
    return {};
  }

  // Scans the object twice. The first pass only counts members, so reserve can size everything
  // before the second pass adds tokens.
  Res<void> scanned_vocab(std::size_t begin, Vocab& vocab) const {
    Res<void> result;
    std::size_t count = 0;
    scan::for_each_member(source_, begin, [&](const std::string&, std::size_t vb) {
      ++count;
      return scan::skip_value(source_, vb);
    });
    vocab.reserve(count);
    scan::for_each_member(source_, begin, [&](const std::string& key, std::size_t vb) {
      std::size_t ve = scan::skip_value(source_, vb);
      // After the first error, the callback still returns each value's end so the scan can finish.
      // It does no further work, and result keeps the first error.
      if (!result) return ve;
      std::uint64_t id = 0;
      // The id is parsed by hand. ve > vb rejects an empty value, and any non-digit (minus, dot,
      // exponent, quote) fails. The kMaxId check before each step keeps id far below 64-bit
      // overflow.
      bool ok = ve > vb;
      for (std::size_t k = vb; k < ve && ok; ++k) {
        char c = source_[k];
        ok = c >= '0' && c <= '9' && id <= Vocab::kMaxId;
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
      }
      // The check after the loop catches the last digit crossing the limit: for "4194304", id is
      // 419430 when checked and 4194304 at the end, which exceeds kMaxId.
      if (!ok || id > Vocab::kMaxId) {
        result = std::unexpected(
            json::positioned(source_, ve, fmt("`vocab id` must be an integer from 0 to {}", Vocab::kMaxId)));
        return ve;
      }
      auto r = vocab.add(key, static_cast<std::uint32_t>(id));
      if (!r) result = std::unexpected(json::positioned(source_, ve, r.error()));
      return ve;
    });
    return result;
  }

  Res<Model> model(const Value& v) const {
    if (!v.is_object()) return std::unexpected(err(v, "model must be an object"));
    std::string t;
    // Without a `type`, merges imply BPE and max_input_chars_per_word implies WordPiece. A cut
    // merges array leaves an empty [] in the tree, so opt still finds it.
    if (const Value* tv = v.find("type"); tv != nullptr && tv->is_string()) {
      t = tv->str;
    } else if (opt(v, "merges") != nullptr) {
      t = "BPE";
    } else if (opt(v, "max_input_chars_per_word") != nullptr) {
      t = "WordPiece";
    } else {
      return std::unexpected(err(v, "model without a `type`"));
    }
    if (t == "WordPiece") {
      WordPieceModel m;
      PRUV_TRY_VOID(vocab_object(v, m.vocab));
      PRUV_TRY(m.unk_token, string(v, "unk_token", "[UNK]"));
      PRUV_TRY(m.prefix, string(v, "continuing_subword_prefix", "##"));
      PRUV_TRY(m.max_input_chars_per_word, uint(v, "max_input_chars_per_word", 100, UINT32_MAX));
      // Taken over every vocabulary string as stored, by its byte length.
      m.vocab.for_each(
          [&](std::string_view tok, std::uint32_t) { m.max_piece_bytes = std::max(m.max_piece_bytes, tok.size()); });
      return Model(std::move(m));
    }
    if (t == "WordLevel") {
      WordLevelModel m;
      PRUV_TRY_VOID(vocab_object(v, m.vocab));
      PRUV_TRY(m.unk_token, string(v, "unk_token", "<unk>"));
      return Model(std::move(m));
    }
    if (t == "BPE") return bpe_model(v);
    return std::unexpected(unknown(v, "model", t));
  }

  Res<Model> bpe_model(const Value& v) const {
    BpeModel m;
    PRUV_TRY_VOID(vocab_object(v, m.vocab));
    PRUV_TRY(m.unk_token, opt_string(v, "unk_token"));
    PRUV_TRY(m.prefix, string(v, "continuing_subword_prefix", ""));
    PRUV_TRY(m.suffix, string(v, "end_of_word_suffix", ""));
    PRUV_TRY(m.fuse_unk, boolean(v, "fuse_unk", false));
    PRUV_TRY(m.byte_fallback, boolean(v, "byte_fallback", false));
    PRUV_TRY(m.ignore_merges, boolean(v, "ignore_merges", false));
    // Only the kind of dropout is checked; its value is not kept.
    if (const Value* d = opt(v, "dropout"); d != nullptr && !d->is_number())
      return std::unexpected(err(*d, "`dropout` must be a number or null"));
    // Dropout only applies while training; encoding is always deterministic.
    for (int b = 0; b < 256; ++b) {
      char name[8];
      std::snprintf(name, sizeof name, "<0x%02X>", b);
      auto id = m.vocab.find(name);
      m.byte_ids[static_cast<std::size_t>(b)] = id ? static_cast<std::int64_t>(*id) : -1;
    }

    // rank counts merges in file order, so earlier merges get lower ranks. It also numbers the
    // merges in error messages.
    std::uint32_t rank = 0;
    std::string joined;
    // Both halves must be tokens. The merged token drops the continuing prefix from b when b
    // starts with it: with prefix "##", "un" + "##able" gives "unable", which must also be in the
    // vocabulary.
    auto add_merge = [&](std::string_view a, std::string_view b, std::string_view text, std::size_t at) -> Res<void> {
      auto a_id = m.vocab.find(a);
      auto b_id = m.vocab.find(b);
      if (!a_id || !b_id)
        return std::unexpected(
            json::positioned(text, at, fmt("merge {}: token `{}` is not in the vocabulary", rank, a_id ? b : a)));
      joined.assign(a);
      if (!m.prefix.empty() && b.starts_with(m.prefix))
        joined.append(b.substr(m.prefix.size()));
      else
        joined.append(b);
      auto new_id = m.vocab.find(joined);
      if (!new_id)
        return std::unexpected(
            json::positioned(text, at, fmt("merge {}: token `{}` is not in the vocabulary", rank, joined)));
      // MergeTable keeps the first entry for a pair, so a repeated pair keeps its lower rank. rank
      // still advances past the repeat.
      m.merges.insert(*a_id, *b_id, BpeMerge{rank, *new_id});
      ++rank;
      return {};
    };
    // Requires exactly one space: "a b c" and "ab" fail. Empty halves, as in " b", pass here and
    // are then looked up in the vocabulary.
    auto split_pair = [&](std::string_view s, std::string_view& a, std::string_view& b) {
      std::size_t sp = s.find(' ');
      if (sp == std::string_view::npos || s.find(' ', sp + 1) != std::string_view::npos) return false;
      a = s.substr(0, sp);
      b = s.substr(sp + 1);
      return true;
    };
    auto bad_form = [&](std::string_view text, std::size_t at) {
      return std::unexpected(json::positioned(text, at, fmt("merge {} must be a string or a pair of strings", rank)));
    };
    auto bad_split = [&](std::string_view text, std::size_t at) {
      return std::unexpected(
          json::positioned(text, at, fmt("merge {} must be two tokens separated by one space", rank)));
    };

    // Merges are read from the original text by offset, mirroring the tree path below. Errors are
    // positioned in source_ rather than text_.
    if (large_.merges) {
      Res<void> result;
      std::string s1, s2;
      std::size_t count = 0;
      scan::for_each_item(source_, *large_.merges, [&](std::size_t vb) {
        ++count;
        return scan::skip_value(source_, vb);
      });
      m.merges.reserve(count);
      scan::for_each_item(source_, *large_.merges, [&](std::size_t vb) {
        std::size_t ve = scan::skip_value(source_, vb);
        if (!result) return ve;
        std::string_view a, b;
        // In the string form, a and b view s1. They stay valid until the next read_string, which
        // comes only after add_merge has used them.
        if (source_[vb] == '"') {
          scan::read_string(source_, vb, s1);
          if (!split_pair(s1, a, b)) {
            result = bad_split(source_, ve);
            return ve;
          }
        } else if (source_[vb] == '[') {
          // Parses the pair form by hand: '[', string, ',', string, ']', with whitespace allowed
          // between them. The ok chain stops at the first mismatch. An array of three strings
          // fails at the ']' check.
          std::size_t i = scan::skip_ws(source_, vb + 1);
          bool ok = i < ve && source_[i] == '"';
          if (ok) i = scan::skip_ws(source_, scan::read_string(source_, i, s1));
          ok = ok && i < ve && source_[i] == ',';
          if (ok) i = scan::skip_ws(source_, i + 1);
          ok = ok && i < ve && source_[i] == '"';
          if (ok) i = scan::skip_ws(source_, scan::read_string(source_, i, s2));
          ok = ok && i < ve && source_[i] == ']';
          if (!ok) {
            result = bad_form(source_, ve);
            return ve;
          }
          a = s1;
          b = s2;
        } else {
          result = bad_form(source_, ve);
          return ve;
        }
        result = add_merge(a, b, source_, ve);
        return ve;
      });
      // Only the first error is returned. Merges added before it are discarded along with m.
      if (!result) return std::unexpected(std::move(result.error()));
      return Model(std::move(m));
    }

    const Value* merges = opt(v, "merges");
    // A BPE model without merges gets an empty table. find then returns null for every pair.
    if (merges == nullptr) return Model(std::move(m));
    if (!merges->is_array()) return std::unexpected(err(*merges, "`merges` must be an array"));
    m.merges.reserve(merges->items.size());
    for (const auto& item : merges->items) {
      std::string_view a, b;
      if (item.is_string()) {
        if (!split_pair(item.str, a, b)) return bad_split(text_, item.end);
      } else if (item.is_array() && item.items.size() == 2 && item.items[0].is_string() && item.items[1].is_string()) {
        a = item.items[0].str;
        b = item.items[1].str;
      } else {
        return bad_form(text_, item.end);
      }
      PRUV_TRY_VOID(add_merge(a, b, text_, item.end));
    }
    return Model(std::move(m));
  }

  // --- post-processors ---------------------------------------------------

  Res<std::pair<std::string, std::uint32_t>> token_pair(const Value& obj, std::string_view key) const {
    const Value* v = opt(obj, key);
    if (v == nullptr) return std::unexpected(err(obj, fmt("missing field `{}`", key)));
    if (!v->is_array() || v->items.size() != 2 || !v->items[0].is_string())
      return std::unexpected(err(*v, fmt("`{}` must be [token, id]", key)));
    PRUV_TRY(std::uint32_t id, this->id(v->items[1], key));
    return std::make_pair(v->items[0].str, id);
  }

  // Each item is a one-member object, SpecialToken or Sequence, whose body gives an id and an
  // optional type_id defaulting to 0. A missing template yields an empty list.
  Res<std::vector<TemplatePiece>> template_pieces(const Value& obj, std::string_view key, bool allow_b) const {
    std::vector<TemplatePiece> out;
    const Value* v = opt(obj, key);
    if (v == nullptr) return out;
    if (!v->is_array()) return std::unexpected(err(*v, fmt("template `{}` must be an array", key)));
    for (const auto& item : v->items) {
      if (!item.is_object() || item.members.size() != 1 || !item.members[0].value.is_object())
        return std::unexpected(err(item, "template piece must be {\"Sequence\": ...} or {\"SpecialToken\": ...}"));
      const auto& kind = item.members[0].key;
      const Value& body = item.members[0].value;
      TemplatePiece p;
      PRUV_TRY(std::string id, required_string(body, "id"));
      PRUV_TRY(std::uint64_t type_id, uint(body, "type_id", 0, UINT32_MAX));
      p.type_id = static_cast<std::uint32_t>(type_id);
      if (kind == "Sequence") {
        // Sequence A is allowed in both templates; B only where allow_b is set, which is the pair
        // template.
        if (id == "A") {
          p.second = false;
        } else if (id == "B" && allow_b) {
          p.second = true;
        } else {
          return std::unexpected(err(body, fmt("template `{}` cannot use sequence `{}`", key, id)));
        }
      } else if (kind == "SpecialToken") {
        p.special = true;
        p.special_id = std::move(id);
      } else {
        return std::unexpected(err(item, fmt("unknown template piece `{}`", kind)));
      }
      out.push_back(std::move(p));
    }
    return out;
  }

  // `trim_offsets` and `add_prefix_space` of the Roberta and ByteLevel
  // post-processors (both default to true).
  struct OffsetOptions {
    bool trim;
    bool add_prefix_space;
  };
  Res<OffsetOptions> offset_options(const Value& v) const {
    PRUV_TRY(bool trim, boolean(v, "trim_offsets", true));
    PRUV_TRY(bool aps, boolean(v, "add_prefix_space", true));
    return OffsetOptions{trim, aps};
  }

  // One post-processor of type `t`.
  Res<PostProcessor> one_post_processor(const Value& v, const std::string& t) const {
    if (t == "TemplateProcessing") {
      TemplateProcessor p;
      PRUV_TRY(p.single, template_pieces(v, "single", false));
      PRUV_TRY(p.pair, template_pieces(v, "pair", true));
      // A template that leaves out a sequence would silently drop its text.
      auto has = [](const std::vector<TemplatePiece>& t, bool second) {
        return std::any_of(t.begin(), t.end(),
                           [&](const TemplatePiece& x) { return !x.special && x.second == second; });
      };
      // An empty or missing single template becomes $A alone with type_id 0. An empty pair
      // template stays empty.
      if (p.single.empty()) p.single.push_back(TemplatePiece{});  // $A alone
      if (!has(p.single, false)) return std::unexpected(err(v, "template `single` must contain the sequence `A`"));
      if (!p.pair.empty() && (!has(p.pair, false) || !has(p.pair, true)))
        return std::unexpected(err(v, "template `pair` must contain the sequences `A` and `B`"));
      if (const Value* st = opt(v, "special_tokens")) {
        if (!st->is_object()) return std::unexpected(err(*st, "`special_tokens` must be an object"));
        for (const auto& m : st->members) {
          SpecialTokenDef def;
          const Value& body = m.value;
          if (!body.is_object()) return std::unexpected(err(body, "special token must be an object"));
          PRUV_TRY(const Value* ids, array(body, "ids"));
          PRUV_TRY(const Value* toks, array(body, "tokens"));
          for (const auto& idv : ids->items) {
            PRUV_TRY(std::uint32_t id, this->id(idv, "ids"));
            def.ids.push_back(id);
          }
          for (const auto& tv : toks->items) {
            if (!tv.is_string()) return std::unexpected(err(tv, "`tokens` must hold strings"));
            def.tokens.push_back(tv.str);
          }
          // ids and tokens are matched by position, so their lengths must agree, for example 2 ids
          // and 2 tokens.
          if (def.ids.size() != def.tokens.size())
            return std::unexpected(err(
                body, fmt("special token `{}` has {} ids but {} tokens", m.key, def.ids.size(), def.tokens.size())));
          // A later definition with the same key replaces an earlier one.
          p.specials.insert_or_assign(m.key, std::move(def));
        }
      }
      // Checked after all definitions are read, so templates may refer to specials defined later
      // in the JSON.
      for (const auto* list : {&p.single, &p.pair})
        for (const auto& piece : *list)
          if (piece.special && !p.specials.contains(piece.special_id))
            return std::unexpected(
                err(v, fmt("template uses special token `{}` that is not defined", piece.special_id)));
      return p;
    }
    if (t == "RobertaProcessing" || t == "BertProcessing") {
      PRUV_TRY(auto sep, token_pair(v, "sep"));
      PRUV_TRY(auto cls, token_pair(v, "cls"));
      // BertProcessing takes no offset options; trim_offsets and add_prefix_space are read only
      // for Roberta.
      if (t == "BertProcessing") {
        return BertProcessor{sep.first, sep.second, cls.first, cls.second};
      }
      PRUV_TRY(OffsetOptions offsets, offset_options(v));
      return RobertaProcessor{sep.first, sep.second, cls.first, cls.second, offsets.trim, offsets.add_prefix_space};
    }
    if (t == "ByteLevel") {
      PRUV_TRY(OffsetOptions offsets, offset_options(v));
      return ByteLevelProcessor{offsets.trim, offsets.add_prefix_space};
    }
    return std::unexpected(unknown(v, "post-processor", t));
  }

  // --- decoders ----------------------------------------------------------

  // One decoder of type `t`.
  Res<Decoder> one_decoder(const Value& v, const std::string& t) const {
    if (t == "ByteLevel") return ByteLevelDecoder{};
    if (t == "ByteFallback") return ByteFallbackDecoder{};
    if (t == "Fuse") return FuseDecoder{};
    if (t == "WordPiece") {
      PRUV_TRY(std::string prefix, string(v, "prefix", "##"));
      PRUV_TRY(bool cleanup, boolean(v, "cleanup", true));
      return WordPieceDecoder{std::move(prefix), cleanup};
    }
    if (t == "Metaspace") {
      PRUV_TRY(char32_t r, single_char(v, "replacement", U'\u2581'));
      PRUV_TRY(PrependScheme scheme, prepend_scheme(v));
      return MetaspaceDecoder{r, scheme};
    }
    if (t == "Replace") {
      PRUV_TRY(Pattern p, pattern(v));
      PRUV_TRY(std::string c, required_string(v, "content"));
      return ReplaceDecoder{std::move(p), std::move(c)};
    }
    if (t == "Strip") {
      PRUV_TRY(char32_t c, single_char(v, "content", U' '));
      PRUV_TRY(std::uint64_t start, uint(v, "start", 0, UINT32_MAX));
      PRUV_TRY(std::uint64_t stop, uint(v, "stop", 0, UINT32_MAX));
      return StripDecoder{c, start, stop};
    }
    if (t == "BPEDecoder") {
      PRUV_TRY(std::string s, string(v, "suffix", "</w>"));
      return BpeDecoder{std::move(s)};
    }
    return std::unexpected(unknown(v, "decoder", t));
  }

  // --- added tokens ------------------------------------------------------

  Res<void> added_tokens(const Value& root, TokenizerData& d) const {
    const Value* v = opt(root, "added_tokens");
    if (v == nullptr) return {};
    if (!v->is_array()) return std::unexpected(err(*v, "`added_tokens` must be an array"));
    for (const auto& item : v->items) {
      if (!item.is_object()) return std::unexpected(err(item, "added token must be an object"));
      AddedToken tok;
      const Value* idv = opt(item, "id");
      if (idv == nullptr) return std::unexpected(err(item, "missing field `id`"));
      PRUV_TRY(tok.id, this->id(*idv, "id"));
      PRUV_TRY(tok.content, required_string(item, "content"));
      // An added token with empty content is rejected at load.
      if (tok.content.empty()) return std::unexpected(err(item, "added token with empty content"));
      PRUV_TRY(tok.special, boolean(item, "special", false));
      PRUV_TRY(tok.single_word, boolean(item, "single_word", false));
      PRUV_TRY(tok.lstrip, boolean(item, "lstrip", false));
      PRUV_TRY(tok.rstrip, boolean(item, "rstrip", false));
      // normalized defaults to the opposite of special, so special must be read before it.
      PRUV_TRY(tok.normalized, boolean(item, "normalized", !tok.special));
      std::size_t index = d.added.tokens.size();
      // emplace keeps the first token for a repeated content or id. tokens still holds every
      // entry, so a later duplicate is reachable only by index.
      d.added.by_content.emplace(tok.content, index);
      d.added.by_id.emplace(tok.id, index);
      d.added.tokens.push_back(std::move(tok));
    }
    // This second pass needs d.normalizers. load_tokenizer_data therefore reads the normalizer
    // before calling this.
    for (std::size_t i = 0; i < d.added.tokens.size(); ++i) {
      const AddedToken& tok = d.added.tokens[i];
      // Tokens with normalized false go into raw_trie. Normalized tokens go into normalized_trie
      // as written when there are no normalizers.
      if (!tok.normalized || d.normalizers.empty()) {
        (tok.normalized ? d.added.normalized_trie : d.added.raw_trie).insert(tok.content, i);
        continue;
      }
      // Otherwise the content is normalized first, because these tokens are matched against
      // normalized text: with a Lowercase normalizer, "[MASK]" is stored as "[mask]". A
      // normalization failure aborts the load.
      PRUV_TRY(NormStr n, normalize(d.normalizers, NormStr::from_input(tok.content)));
      d.added.normalized_trie.insert(n.text, i);
    }
    return {};
  }

  // --- truncation and padding --------------------------------------------

  Res<std::optional<TruncationParams>> truncation(const Value& root) const {
    const Value* v = opt(root, "truncation");
    if (v == nullptr) return std::optional<TruncationParams>();
    if (!v->is_object()) return std::unexpected(err(*v, "`truncation` must be an object"));
    TruncationParams p;
    // Defaults: max_length 512, stride 0, direction Right, strategy LongestFirst.
    PRUV_TRY(p.max_length, uint(*v, "max_length", 512, UINT32_MAX));
    PRUV_TRY(p.stride, uint(*v, "stride", 0, UINT32_MAX));
    PRUV_TRY(std::string dir, string(*v, "direction", "Right"));
    PRUV_TRY(std::string strat, string(*v, "strategy", "LongestFirst"));
    PRUV_TRY(p.direction, direction(*v, dir, "truncation"));
    if (strat == "LongestFirst")
      p.strategy = TruncationStrategy::LongestFirst;
    else if (strat == "OnlyFirst")
      p.strategy = TruncationStrategy::OnlyFirst;
    else if (strat == "OnlySecond")
      p.strategy = TruncationStrategy::OnlySecond;
    else
      return std::unexpected(err(*v, fmt("unknown truncation strategy `{}`", strat)));
    return std::optional<TruncationParams>(p);
  }

  Res<std::optional<PaddingParams>> padding(const Value& root) const {
    const Value* v = opt(root, "padding");
    if (v == nullptr) return std::optional<PaddingParams>();
    if (!v->is_object()) return std::unexpected(err(*v, "`padding` must be an object"));
    PaddingParams p;
    // Without a strategy, the PaddingParams default is kept. "BatchLongest" clears fixed_length.
    // {"Fixed": n} sets it, with n limited to kMaxPadLength.
    if (const Value* s = opt(*v, "strategy")) {
      if (s->is_string() && s->str == "BatchLongest") {
        p.fixed_length.reset();
      } else if (s->is_object() && s->members.size() == 1 && s->members[0].key == "Fixed") {
        PRUV_TRY(p.fixed_length, uint(s->members[0].value, "Fixed", kMaxPadLength));
      } else {
        return std::unexpected(err(*s, "unknown padding strategy " + json::describe(*s)));
      }
    }
    PRUV_TRY(std::string dir, string(*v, "direction", "Right"));
    PRUV_TRY(p.pad_to_multiple_of, uint(*v, "pad_to_multiple_of", 0, kMaxPadLength));
    PRUV_TRY(std::uint64_t pad_id, uint(*v, "pad_id", 0, UINT32_MAX));
    PRUV_TRY(std::uint64_t pad_type, uint(*v, "pad_type_id", 0, UINT32_MAX));
    PRUV_TRY(p.pad_token, string(*v, "pad_token", "[PAD]"));
    PRUV_TRY(p.direction, direction(*v, dir, "padding"));
    // Both values were range-checked up to UINT32_MAX, so the narrowing casts keep them unchanged.
    p.pad_id = static_cast<std::uint32_t>(pad_id);
    p.pad_type_id = static_cast<std::uint32_t>(pad_type);
    return std::optional<PaddingParams>(std::move(p));
  }

 private:
  // text_ is what the tree was parsed from, used for error positions. source_ is the original
  // description, read by the scanner.
  std::string_view text_;
  std::string_view source_;
  // Held by reference, so the LargeParts must outlive the Loader, as they do in
  // load_tokenizer_data.
  const LargeParts& large_;
};

}  // namespace

namespace {

// Finds the model's vocabulary object and merges array in valid JSON text
// (first occurrences, as member lookup does).
LargeParts find_large_parts(std::string_view t) {
  LargeParts parts;
  std::size_t i = scan::skip_ws(t, 0);
  if (i >= t.size() || t[i] != '{') return parts;
  bool seen_model = false;
  scan::for_each_member(t, i, [&](const std::string& key, std::size_t vb) {
    // Only the first "model" member is examined and later ones are skipped. This matches the
    // first-occurrence lookup of the tree, so both paths read the same model.
    if (key != "model" || seen_model) return scan::skip_value(t, vb);
    seen_model = true;
    // A model that is not an object records nothing. The tree path then reports the error.
    if (t[vb] != '{') return scan::skip_value(t, vb);
    bool seen_vocab = false, seen_merges = false;
    return scan::for_each_member(t, vb, [&](const std::string& k, std::size_t b) {
      if (k == "vocab" && !seen_vocab) {
        seen_vocab = true;
        // Offsets are recorded only for an object vocabulary and an array of merges. Values of the
        // wrong kind stay in the tree, where the Loader reports them with its usual messages.
        if (t[b] == '{') parts.vocab = b;
      } else if (k == "merges" && !seen_merges) {
        seen_merges = true;
        if (t[b] == '[') parts.merges = b;
      }
      return scan::skip_value(t, b);
    });
  });
  return parts;
}

// The text without the contents of the given containers: each becomes an
// empty one followed by its line breaks and, after the last of them, spaces
// up to its old end, so that line and column numbers after it stay the same.
// Offsets after a cut move; `shift` maps them back (see below).
struct Cut {
  std::size_t begin;  // the container's opening bracket
  std::size_t end;    // one past its closing bracket
};

// Cuts are sorted by start. A cut that starts inside text already copied is skipped, as is one
// shorter than the two bytes of an empty container.
std::string without_containers(std::string_view t, std::vector<Cut> cuts) {
  std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.begin < b.begin; });
  std::string out;
  std::size_t pos = 0;
  for (const Cut& c : cuts) {
    if (c.begin < pos || c.end < c.begin + 2) continue;
    // Copies through the opening bracket and closes it at once, so the parser sees an empty
    // container there.
    out.append(t.substr(pos, c.begin + 1 - pos));
    out.push_back(t[c.begin] == '{' ? '}' : ']');
    std::size_t last_nl = std::string_view::npos;
    for (std::size_t k = c.begin + 2; k < c.end; ++k)
      if (t[k] == '\n') {
        out.push_back('\n');
        last_nl = k;
      }
    // The spaces keep the column of what follows. For a cut whose last line break is followed by
    // eight bytes, the output has that break plus eight spaces, so the text after the '}' keeps
    // its line and column even though its offset moves.
    std::size_t tail_from = last_nl == std::string_view::npos ? c.begin + 2 : last_nl + 1;
    out.append(c.end - tail_from, ' ');
    pos = c.end;
  }
  out.append(t.substr(pos));
  return out;
}

}  // namespace

std::expected<TokenizerData, std::string> load_tokenizer_data(std::string_view json_text) {
  // The vocabulary and merges of large models run to millions of JSON values;
  // they are read straight from the (validated) text, and the rest of the
  // description through the JSON reader.
  LargeParts large;
  std::string rest;
  std::string_view to_parse = json_text;
  // The scanner assumes valid JSON, so only valid text takes the fast path. Invalid text is parsed
  // whole, so the parser can report where it fails.
  if (json::is_valid(json_text)) {
    large = find_large_parts(json_text);
    std::vector<Cut> cuts;
    // Each cut runs from the container's opening bracket to just past its matching close, as found
    // by skip_value.
    if (large.vocab) cuts.push_back({*large.vocab, scan::skip_value(json_text, *large.vocab)});
    if (large.merges) cuts.push_back({*large.merges, scan::skip_value(json_text, *large.merges)});
    if (!cuts.empty()) {
      rest = without_containers(json_text, std::move(cuts));
      to_parse = rest;
    }
  }
  PRUV_TRY(json::Document doc, json::parse(to_parse));
  const Value& root = doc.root;
  // Error positions use doc.text, the text actually parsed. The scanner gets json_text, because
  // the offsets in large refer to the uncut original.
  Loader ld(doc.text, json_text, large);
  if (!root.is_object()) return std::unexpected(ld.err(root, "a tokenizer description must be a JSON object"));

  TokenizerData d;
  const Value* model = Loader::opt(root, "model");
  if (model == nullptr) return std::unexpected(ld.err(root, "missing field `model`"));
  // The model is read first, before any optional part.
  PRUV_TRY(d.model, ld.model(*model));

  // Normalizers must be loaded before added_tokens below, which normalizes token contents with
  // them.
  if (const Value* v = Loader::opt(root, "normalizer"))
    PRUV_TRY_VOID(ld.component(*v, d.normalizers, "normalizer", "normalizers", &Loader::one_normalizer));
  if (const Value* v = Loader::opt(root, "pre_tokenizer"))
    PRUV_TRY_VOID(ld.component(*v, d.pre_tokenizers, "pre-tokenizer", "pretokenizers", &Loader::one_pre_tokenizer));
  if (const Value* v = Loader::opt(root, "post_processor")) {
    PRUV_TRY_VOID(ld.component(*v, d.post_processors, "post-processor", "processors", &Loader::one_post_processor));
    // The flag is set even when a Sequence yields no processors. This tells a present but empty
    // post-processor apart from an absent one.
    d.has_post_processor = true;
  }
  if (const Value* v = Loader::opt(root, "decoder")) {
    PRUV_TRY_VOID(ld.component(*v, d.decoders, "decoder", "decoders", &Loader::one_decoder));
    d.has_decoder = true;
  }
  PRUV_TRY_VOID(ld.added_tokens(root, d));
  PRUV_TRY(d.truncation, ld.truncation(root));
  PRUV_TRY(d.padding, ld.padding(root));
  return d;
}

}  // namespace pruv::tokenizer
