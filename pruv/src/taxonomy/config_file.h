#pragma once
// Reading of the JSON configuration files beside the models
// ("taxonomy.json", "user-rules.json").

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace pruv {

// The whole file as text, or nothing when it is missing, unreadable, a
// directory, or not valid UTF-8.
std::optional<std::string> read_utf8_config(const std::filesystem::path& path);

// Reads one record of a configuration file from an object, as
// json::read_object does, except that every key repeated within the object
// is an error ("duplicate field `k`"), a key the record does not name
// included.  The value of such a key is still skipped whatever it holds.
json::Status read_config_record(const json::Decoder& dec, const json::Value& v,
                                std::string_view expected, std::initializer_list<json::Field> fields);

}  // namespace pruv
