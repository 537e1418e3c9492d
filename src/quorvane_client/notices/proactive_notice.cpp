// The checks every proactive notice passes before it is acknowledged, announced or shown.

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "base/base64.hpp"
#include "quorvane_client/notices/proactive.hpp"
#include "quorvane_client/session.hpp"

namespace zelvo::quorvane_client {

namespace {

constexpr std::size_t kMaxTitleBytes = 160;
constexpr std::size_t kMaxBodyBytes = 4000;
constexpr std::size_t kMaxLabelBytes = 80;
constexpr std::size_t kMaxActions = 8;

// The texts arrive as valid UTF-8 and the forbidden characters are all ASCII, which never occurs
// inside a multi-byte sequence, so a byte search tests the decoded characters.
bool displayable(std::string_view text, std::size_t max_bytes) {
  return !text.empty() && text.size() <= max_bytes &&
         text.find_first_of(std::string_view("<>\n\r")) == std::string_view::npos;
}

bool utc_timestamp(std::string_view text) {
  return !text.empty() && text.back() == 'Z';
}

}  // namespace

bool valid_proactive_event_id(std::string_view text) {
  return base64::is_prefixed_url_text(text, "zelvo_evt_", 32);
}

bool valid_proactive_action_id(std::string_view text) {
  return base64::is_prefixed_url_text(text, "zelvo_act_", 24);
}

bool valid_proactive_action(const RemoteProactiveAction& action) {
  return valid_proactive_action_id(action.action_id) && !action.label.empty() &&
         action.label.size() <= kMaxLabelBytes && utc_timestamp(action.expires_at);
}

bool valid_proactive_event(const RemoteProactiveEvent& event) {
  return event.contract_version == 1 && valid_proactive_event_id(event.event_id) &&
         displayable(event.title, kMaxTitleBytes) && displayable(event.body, kMaxBodyBytes) &&
         one_of(event.priority, {"low", "normal", "high", "critical"}) &&
         one_of(event.notification_privacy, {"safe_summary", "generic"}) &&
         one_of(event.status, {"delivered", "read", "snoozed"}) &&
         utc_timestamp(event.created_at) && event.available_actions.size() <= kMaxActions &&
         std::ranges::all_of(event.available_actions, valid_proactive_action);
}

}  // namespace zelvo::quorvane_client
