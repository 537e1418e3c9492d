#pragma once

// The DOM every JSON text is read into and every record is written from. nlohmann only holds the
// values: json_reader.hpp reads them, json_writer.hpp writes them, json_record.hpp maps them to
// and from C++ records.
//
// A non-empty array whose elements are all integers 0..255 is kept packed as one Json binary
// value instead of one node per element (attachments arrive as byte arrays of up to 10 MiB).
// Every function of these headers reads such a value as the array it came from. Don't inspect a
// parsed Json with nlohmann's own API: decode() it, or unpack() it first; and write it with
// to_text(), never with Json::dump() (which would emit {"bytes":...,"subtype":...}).

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelvo::json {

using Json = nlohmann::ordered_json;

// Turns every packed byte array inside the value back into an array of numbers.
void unpack(Json& value);

namespace detail {

// The array of numbers a packed byte array stands for.
Json unpacked(const Json::binary_t& bytes);

// Wipes every string in the value (a DOM may hold secrets).
void wipe_strings(Json& value) noexcept;

// For error messages: a member name quoted and escaped, never able to throw.
std::string quoted_name(std::string_view name);
void append_number(std::string& out, std::uint64_t n);

}  // namespace detail

}  // namespace zelvo::json
