/*
 * Writes and reads the one-line notes described in check_note.h and provides their helpers: the
 * clock, the settle test, reading a note through files::read_own_file, replacing it through
 * files::replace_file, and a warning given once. parse_line accepts what line writes: a
 * 64-character digest, alone or followed by five decimal identity numbers.
 */
#include "platform/check_note.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "util/utf8.h"

namespace pruv::check_note {

std::string line(const Noted& f) {
  std::string out = f.digest;
  if (const auto& i = f.identity) {
    out += " " + std::to_string(i->device) + " " + std::to_string(i->inode) + " " + std::to_string(i->size) + " " +
           std::to_string(i->modified_ns) + " " + std::to_string(i->changed_ns);
  }
  return out + "\n";
}

std::optional<Noted> parse_line(std::string_view line) {
  std::vector<std::string_view> fields;
  // Splits at every single space, even at the end: "x " yields "x" and an empty field. An empty
  // line yields one empty field, which fails the length test below, so fields[0] always exists.
  for (std::size_t at = 0; at <= line.size();) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  if (fields[0].size() != 64) return std::nullopt;
  Noted f{std::string(fields[0]), std::nullopt};
  if (fields.size() == 1) return f;
  if (fields.size() != 6) return std::nullopt;
  files::Identity i;
  // The whole field must be consumed, so "12x" and empty fields fail; from_chars also rejects a
  // leading '+' and any value out of range for the field's type.
  const auto number = [](std::string_view text, auto& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
  };
  if (!number(fields[1], i.device) || !number(fields[2], i.inode) || !number(fields[3], i.size) ||
      !number(fields[4], i.modified_ns) || !number(fields[5], i.changed_ns)) {
    return std::nullopt;
  }
  f.identity = i;
  return f;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool settled(const files::Identity& identity, std::int64_t opened_ns, std::chrono::nanoseconds settle) {
  // For example, opened at 10000000000 ns with a 2 s settle, a change time of 8000000000 counts as
  // settled and 8000000001 does not.
  return identity.changed_ns <= opened_ns - settle.count();
}

std::expected<std::optional<std::string>, std::string> read(const std::filesystem::path& path) {
  auto note = files::read_own_file(path, files::MAX_CACHE_BYTES);
  if (!note) return std::unexpected(std::move(note.error().text));
  return std::move(*note);
}

std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view note) {
  // The note is written with mode 0644 whatever the old file's permissions, so it stays readable
  // on later starts.
  if (auto w = files::replace_file(path, note, 0644, /*keep_permissions=*/false); !w) {
    const files::FileError& e = w.error();
    // System errors are turned into text from their error code; other kinds already carry their
    // text.
    return std::unexpected(e.kind == files::FileError::Kind::System ? files::os_error_text(e.err) : e.text);
  }
  return {};
}

void warn_not_kept(std::atomic<bool>& warned, std::string_view subject, const std::filesystem::path& path,
                   const std::string& why, std::string_view cost) {
  // exchange tests and sets in one atomic step, so among concurrent callers only the first writes
  // the warning.
  if (warned.exchange(true)) return;
  (void)files::write_stderr("warning: " + std::string(subject) + " " +
                            utf8::visible_controls(path.string() + " (" + why + ")") + "; " + std::string(cost) + "\n");
}

}  // namespace pruv::check_note
