#pragma once

// The one writer of JSON text: compact, UTF-8 unescaped, packed byte arrays written as arrays of
// numbers (see json_value.hpp).
//  - Strings must be valid UTF-8; otherwise it throws nlohmann's type_error (text from outside
//    was checked on the way in, so this only catches a programming error).
//  - The text may carry secrets (request bodies hold tokens and verifiers): it wipes every block
//    its output grows out of.

#include <string>

#include "base/json_value.hpp"

namespace zelvo::json {

// Compact text of a DOM; packed byte arrays are written as arrays of numbers.
std::string to_text(const Json& value);

}  // namespace zelvo::json
