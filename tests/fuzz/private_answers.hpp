#pragma once

// Answer records that are private to their source files, each read by a unit that compiles that
// source in.

#include <string_view>

namespace zelvo::fuzz {

void read_start_answer(std::string_view body);
void read_proactive_claims(std::string_view body);
void read_proactive_inbox(std::string_view body);
void read_proactive_ack(std::string_view body);
void read_proactive_action_answer(std::string_view body);

}  // namespace zelvo::fuzz
