#pragma once

// The record the reader's and the records' tests both read texts into.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"

namespace json_test {

struct Example {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
};

}  // namespace json_test

template <>
struct zelvo::json::Record<json_test::Example> {
  using E = json_test::Example;
  static constexpr auto fields = std::make_tuple(field("name", &E::name), field("count", &E::count),
                                                 field("note", &E::note), field("tags", &E::tags));
};

namespace json_test {

// The error of a decode that must fail, or a marker when it succeeded.
template <class T>
std::string error_of(std::string_view text) {
  auto r = zelvo::json::decode_text<T>(text);
  return r ? std::string("<decoded>") : r.error();
}

}  // namespace json_test
