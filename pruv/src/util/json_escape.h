#pragma once
// The two-character escapes of JSON strings, shared by the reader and the
// writer: a backslash followed by `letter` stands for the character `c`.

namespace pruv::json {

struct ShortEscape {
  char letter;
  char c;
};

inline constexpr ShortEscape kShortEscapes[] = {
    {'"', '"'}, {'\\', '\\'}, {'/', '/'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
};

}  // namespace pruv::json
