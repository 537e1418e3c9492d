#pragma once

// The answer to one call from a page. Every call is answered exactly once: a Reply that is
// dropped without an answer (a task that threw, a queue torn down) rejects the call itself, so
// the page's promise never hangs.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/json_value.hpp"

namespace zelvo::shell {

// Where an answer goes. Called at most once, from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(json::Json value) = 0;
  virtual void reject(std::string text) = 0;
};

inline constexpr std::string_view kDroppedCallText = "the command ended without an answer";

class Reply {
 public:
  explicit Reply(std::unique_ptr<Responder> responder) : responder_(std::move(responder)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Each answers only if nothing has answered yet.
  void resolve(json::Json value);
  void reject(std::string text);
  // A command's outcome: its result, or its sentence as the rejection.
  void answer(std::expected<json::Json, std::string> result);

  bool answered() const { return responder_ == nullptr; }

 private:
  std::unique_ptr<Responder> responder_;
};

}  // namespace zelvo::shell
