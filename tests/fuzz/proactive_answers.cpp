// The claim, acknowledgement and notice-inbox answers are private to the proactive poll: its
// source is compiled here, in place of the library's object.
#include "quorvane_client/notices/proactive_poll.cpp"

#include "private_answers.hpp"
#include "record_support.hpp"

namespace zelvo::fuzz {

void read_proactive_claims(std::string_view body) {
  read_answer<quorvane_client::ProactiveClaimResponse>(body, [](const auto& answer) {
    return answer.protocol == quorvane_client::kProtocol &&
           std::ranges::all_of(answer.claims, quorvane_client::valid_claim);
  });
}

void read_proactive_inbox(std::string_view body) {
  read_answer<quorvane_client::ProactiveInboxResponse>(body, [](const auto& answer) {
    return std::ranges::all_of(answer.events, quorvane_client::valid_proactive_event);
  });
}

void read_proactive_ack(std::string_view body) {
  read_answer<quorvane_client::ProactiveAckResponse>(body, [](const auto&) { return true; });
}

}  // namespace zelvo::fuzz
