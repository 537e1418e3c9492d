#pragma once

// The program's own strict JSON reader: every JSON text the program reads goes through parse()
// (nlohmann only holds the result).
//  - It refuses a member given twice in one object (at any depth), anything after the value but
//    JSON white space (a NUL byte too), a leading byte-order mark, invalid UTF-8, lone surrogate
//    escapes and nesting deeper than 64 arrays and objects.
//  - It reads in time linear in the text, never copies a node and never recurses.
//  - Byte arrays come out packed (see json_value.hpp).
//  - Error texts give positions, paths and member names but never string values, which may be
//    secrets.
//  - Secrets leave nothing behind: it makes each string once at its final size and wipes its
//    scratch copies and, on a failure, what it had read.

#include <expected>
#include <string>
#include <string_view>

#include "base/json_value.hpp"

namespace zelvo::json {

// Strict parse of a whole JSON text (see above).
std::expected<Json, std::string> parse(std::string_view text);

}  // namespace zelvo::json
