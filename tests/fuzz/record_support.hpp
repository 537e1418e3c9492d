#pragma once

// Reading answer records as the client does, then writing and reading them back.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "base/json_record.hpp"
#include "fuzz_support.hpp"

namespace zelvo::fuzz {

// A record read from outside is written back, read again and written the same.
template <class T>
void expect_round_trip(const T& value) {
  const std::string text = json::encode_text(value);
  auto again = json::decode_text<T>(text);
  expect(again.has_value(), "a written record reads back");
  expect(json::encode_text(*again) == text, "a record reads back as written");
}

// Reads an answer body the way the client does, applies the answer's own check, and round-trips
// what was read.
template <class T, class Check>
void read_answer(std::string_view body, Check check) {
  auto answer = json::decode_text<T>(body);
  if (!answer) return;
  (void)check(*answer);
  expect_round_trip(*answer);
}

using Reader = void (*)(std::string_view body);

// An input "NAME\nBODY": the body goes to the reader of that name; -1 (not kept) otherwise.
template <class Readers>
int read_named(std::string_view input, const Readers& readers) {
  const std::size_t end = input.find('\n');
  if (end == std::string_view::npos) return -1;
  const auto reader =
      std::ranges::find(readers, input.substr(0, end), &std::pair<std::string_view, Reader>::first);
  if (reader == std::ranges::end(readers)) return -1;
  reader->second(input.substr(end + 1));
  return 0;
}

}  // namespace zelvo::fuzz
