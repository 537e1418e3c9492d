#pragma once

#include <expected>
#include <utility>

// Evaluates an expression yielding std::expected; on error returns that error from the enclosing
// function, otherwise yields the value. Keeps many-step operations readable one step per line.
#define TRY(expr)                                                             \
  __extension__({                                                             \
    auto&& try_result_ = (expr);                                              \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                           \
  })
