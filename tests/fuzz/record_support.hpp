#pragma once

// Reading answer records as the client does, then writing and reading them back.

#include <string>
#include <string_view>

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

}  // namespace zelvo::fuzz
