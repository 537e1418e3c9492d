// The context timeline read and its command.

#include "pairing_client/context_timeline.hpp"

#include "base/utf8.hpp"
#include "pairing_client/command_support.hpp"

namespace zelvo::pairing_client {

namespace {

constexpr std::size_t kMaxEntries = 3;
constexpr std::size_t kTitleLimit = 160;  // bytes

// An entry passes only when all of these hold. Its title is 1 to 160 bytes with no surrounding
// whitespace that utf8::trim would remove. Its channel and approval state are among the listed
// names. Both timestamps pass is_timestamp_text. Example: the title " Plan" fails, while "Plan"
// passes.
bool valid_entry(const ContextTimelineEntry& entry) {
  const std::string& title = entry.title;
  return !title.empty() && title.size() <= kTitleLimit &&
         utf8::trim(title).size() == title.size() &&
         client_common::one_of(entry.origin_channel, {"web", "vexa", "whatsapp", "telegram"}) &&
         client_common::one_of(entry.approval_state, {"pending", "none"}) &&
         is_timestamp_text(entry.updated_at) && is_timestamp_text(entry.expires_at);
}

}  // namespace

// An empty entries list is valid. Four or more entries, another protocol, or a mode other than
// "metadata" refuse the whole answer.
bool validate_context_timeline_response(const ContextTimelineResponse& answer) {
  if (answer.protocol != "vexa-desktop-v1" || answer.continuity.mode != "metadata" ||
      answer.continuity.entries.size() > kMaxEntries) {
    return false;
  }
  for (const ContextTimelineEntry& entry : answer.continuity.entries) {
    if (!valid_entry(entry)) return false;
  }
  return true;
}

PairingResult<ContextTimelineResponse> read_timeline(const V1Client& client,
                                                     const EphemeralAccess& access) {
  auto answer = TRY(client.get_json<ContextTimelineResponse>(
      paths::kContextTimeline, access.access_token, kTimelineAnswerCap));
  // A decoded answer that breaks these rules is reported as InvalidData.
  if (!validate_context_timeline_response(answer)) {
    return std::unexpected(PairingError::InvalidData);
  }
  return answer;
}

PairingResult<ContextTimelineResponse> read_context_timeline_for_explicit_canary(
    PairingTransportState& state) {
  auto client = TRY(V1Client::create(V1ClientKind::ContextRead, state.service()));
  const EphemeralAccess access = TRY(renew_with_scopes(state, client, {kContextReadScope}));
  return read_timeline(client, access);
}

CommandResult read_unified_history(PairingTransportState& state, std::string_view caller) {
  // Only the main window may read. Any other caller gets the refusal sentence, and no request is
  // made.
  if (caller != kMainWindow) {
    return sentence("janela não autorizada a consultar o histórico unificado");
  }
  return client_common::answer_or(read_context_timeline_for_explicit_canary(state),
                                  "não foi possível atualizar o histórico unificado agora");
}

}  // namespace zelvo::pairing_client
