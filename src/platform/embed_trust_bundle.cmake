# Writes a C++ source that holds a PEM bundle as a byte array.
#   cmake -DINPUT=bundle.pem -DOUTPUT=trusted_roots.cpp -P embed_trust_bundle.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "empty trust bundle: ${INPUT}")
endif()
string(REPEAT "[0-9a-f][0-9a-f]" 16 sixteen_bytes)
string(REGEX REPLACE "(${sixteen_bytes})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include <string_view>

#include \"platform/http.hpp\"

namespace zelvo::platform::http {
namespace {
constexpr unsigned char kTrustedRoots[] = {
${bytes}
};
}  // namespace

std::string_view compiled_in_trusted_roots() {
  return {reinterpret_cast<const char*>(kTrustedRoots), sizeof kTrustedRoots};
}

}  // namespace zelvo::platform::http
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
