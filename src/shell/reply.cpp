/*
 * Each answer moves the responder out before calling it, so a second resolve or reject does
 * nothing; a Reply still unanswered rejects its call when destroyed or overwritten.
 */
#include "shell/reply.hpp"

#include <utility>

namespace zelvo::shell {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The call held here would otherwise be lost, so it is rejected before the other's responder
    // takes its place.
    if (responder_) responder_->reject(std::string(kDroppedCallText));
    responder_ = std::move(other.responder_);
  }
  return *this;
}

Reply::~Reply() {
  if (responder_) responder_->reject(std::string(kDroppedCallText));
}

void Reply::resolve(json::Json value) {
  if (auto responder = std::move(responder_)) responder->resolve(std::move(value));
}

void Reply::reject(std::string text) {
  if (auto responder = std::move(responder_)) responder->reject(std::move(text));
}

void Reply::answer(std::expected<json::Json, std::string> result) {
  if (result) {
    resolve(std::move(*result));
  } else {
    reject(std::move(result).error());
  }
}

}  // namespace zelvo::shell
