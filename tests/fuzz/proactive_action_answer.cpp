// The action answer is private to the proactive action: its source is compiled here, in place of
// the library's object.
#include "quorvane_client/notices/proactive_action.cpp"

#include "private_answers.hpp"
#include "record_support.hpp"

namespace zelvo::fuzz {

void read_proactive_action_answer(std::string_view body) {
  read_answer<quorvane_client::ProactiveActionResponse>(body, [](const auto&) { return true; });
}

}  // namespace zelvo::fuzz
