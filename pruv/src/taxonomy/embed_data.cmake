# Turns a data file into a C++ source that defines
#   std::string_view <SYMBOL>()
# returning the file's bytes.  Run as: cmake -DIN=.. -DOUT=.. -DSYMBOL=.. -P embed_data.cmake
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT}.tmp
"// Generated from ${IN}; do not edit.
#include <string_view>

namespace pruv {
namespace {
constexpr char kData[] = {
${bytes}'\\0'};
}  // namespace

std::string_view ${SYMBOL}() { return std::string_view(kData, ${size}); }

}  // namespace pruv
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
