# Turns a text file into a C++ source defining one string constant.
#   cmake -DIN=<file> -DOUT=<file.cc> -DNAME=<identifier> -P embed_text.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN}; do not edit.
#include <string_view>

namespace ombry {
namespace {
constexpr char kData[] = {
  ${bytes} 0x00};
}  // namespace
std::string_view ${NAME}() { return std::string_view(kData, ${size}); }
}  // namespace ombry
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
