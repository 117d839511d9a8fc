#pragma once
// Notes of checks paid once per version of a file: what a check found of a
// file, kept in a small file of pruv's own, so that a later start that finds
// the very file unchanged need not read it again.
//
// A file is told by its Identity (device, inode, size, times) only where it
// was left unchanged for a while before it was read: a change within the
// same tick of the system's coarse clock as the change before it may leave
// its times as they were, while a change after a settled file was opened
// always moves the time of its last change, which no program can set back.
//
// A note is read only where it is a regular file of this user (or of the
// superuser) that no one else may write, never through a link, and
// replaced through a new file and a rename, never written through a link:
// one who may write its folder, but is not its user, can neither forge one
// nor make pruv write elsewhere.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace pruv::check_note {

// How long a file must have been left unchanged, before it was opened, for
// a note to tell it by its identity.
inline constexpr std::chrono::milliseconds SETTLE_TIME{2000};

// One checked file as a note holds it: the digest of its content (64 hex
// digits) and, where it was settled, its identity.
struct Noted {
  std::string digest;
  std::optional<files::Identity> identity;
  bool operator==(const Noted&) const = default;
};

// The line of a note that holds `f`: "<digest>[ <device> <inode> <size>
// <modified ns> <changed ns>]\n".
std::string line(const Noted& f);

// A line as line() writes it, without its newline; nothing when it is not one.
std::optional<Noted> parse_line(std::string_view line);

// The system's clock, in nanoseconds since the epoch.
std::int64_t now_ns();

// Whether a file of `identity`, opened at `opened_ns` (now_ns), had been
// left unchanged for `settle` when it was opened.
bool settled(const files::Identity& identity, std::int64_t opened_ns, std::chrono::nanoseconds settle);

// What the note at `path` says: nothing when there is none, when a link
// stands at its name or when it is not one pruv may trust (see above); an
// error when something other than a file stands there.
std::expected<std::optional<std::string>, std::string> read(const std::filesystem::path& path);

// Replaces the note at `path` by a new file holding `note` (mode 0644),
// written beside it and renamed over it: a link at its name is replaced,
// never written through, and the old note's permissions do not carry over
// (an unreadable note would have the check paid on every start).  Anything
// else at the name is left alone.
std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view note);

// Says on standard error, the first time `warned` is passed, "warning:
// {subject} {path} ({why}); {cost}".
void warn_not_kept(std::atomic<bool>& warned, std::string_view subject, const std::filesystem::path& path,
                   const std::string& why, std::string_view cost);

}  // namespace pruv::check_note
