// Recent work begun on the account's other channels: the timeline, and closing one handoff.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane_client/reads/remote_reads.hpp"
#include "quorvane_client/session.hpp"

namespace zelvo::quorvane_client {

namespace {

// Archiving needs no more than reading: the service has no continuity write scope.
constexpr std::string_view kContinuityScope = "desktop:continuity:read";
// At most 5 entries; a sixth refuses the timeline.
constexpr std::size_t kTimelineEntryLimit = 5;
constexpr std::size_t kTitleLimit = 160;
// Ids above this still appear in a valid timeline but cannot be archived.
constexpr std::int64_t kLargestArchivableId = 2'147'483'647;

// The answer is checked whole before its entries are moved out, so no partial list is returned.
PairingResult<std::vector<RemoteTimelineEntry>> read_quorvane_v2_continuity(
    QuorvaneConnectionState& state) {
  auto session = TRY(open_session(state, kContinuityScope));
  auto answer = TRY(session.client.get_json<ContinuityResponse>(paths::kContinuityTimeline,
                                                                session.access.access_token));
  if (!valid_timeline(answer.continuity)) return std::unexpected(PairingError::InvalidData);
  return std::move(answer.continuity.entries);
}

}  // namespace

// Each entry needs a handoff_id of at least 1 and a title of at most 160 bytes. origin_channel
// must be "web", "vexa" or "whatsapp", and approval_state "pending" or "none". updated_at and
// expires_at are not checked. An empty list passes.
bool valid_timeline(const ContinuityBody& answer) {
  if (answer.entries.size() > kTimelineEntryLimit) return false;
  for (const RemoteTimelineEntry& entry : answer.entries) {
    if (entry.handoff_id < 1) return false;
    if (entry.title.size() > kTitleLimit) return false;
    if (!one_of(entry.origin_channel, {"web", "vexa", "whatsapp"})) return false;
    if (!one_of(entry.approval_state, {"pending", "none"})) return false;
  }
  return true;
}

bool valid_archive_result(const RemoteContinuityArchiveResult& answer) {
  // Any other status, an empty one included, is refused as InvalidData.
  return one_of(answer.status, {"archived", "skipped", "error"});
}

bool archivable_handoff_id(std::int64_t handoff_id) {
  // For example, 0 and 2147483648 both return false, while 2147483647 returns true.
  return handoff_id >= 1 && handoff_id <= kLargestArchivableId;
}

PairingResult<RemoteContinuityArchiveResult> archive_quorvane_v2_continuity(
    QuorvaneConnectionState& state, std::int64_t handoff_id) {
  // Refused before any renewal, so a bad id costs no token rotation.
  if (!archivable_handoff_id(handoff_id)) return std::unexpected(PairingError::InvalidData);
  auto session = TRY(open_session(state, kContinuityScope));
  // The answer is read under kArchiveAnswerCap, unlike the timeline read, which passes no cap.
  auto answer = TRY(session.client.post_json_authenticated<RemoteContinuityArchiveResult>(
      paths::kContinuityArchive, session.access.access_token, ContinuityArchiveRequest{handoff_id},
      kArchiveAnswerCap));
  if (!valid_archive_result(answer)) return std::unexpected(PairingError::InvalidData);
  // "skipped" and "error" are the service's verdict, not a failure of the exchange.
  return answer;
}

CommandResult read_quorvane_continuity(QuorvaneConnectionState& state, std::string_view caller) {
  if (caller != kMainWindow || !is_connected(state)) {
    return sentence("conecte sua conta Zelvo Bot antes de consultar trabalhos recentes");
  }
  return answer_or(read_quorvane_v2_continuity(state),
                   "não foi possível atualizar a continuidade agora");
}

CommandResult archive_quorvane_continuity(QuorvaneConnectionState& state, std::string_view caller,
                                          std::int64_t handoff_id) {
  // Same sentence for a wrong window and a disconnected state.
  if (caller != kMainWindow || !is_connected(state)) {
    return sentence("conecte sua conta Zelvo Bot antes de encerrar um trabalho");
  }
  auto result = archive_quorvane_v2_continuity(state, handoff_id);
  if (result) return json::encode(*result);
  // Only a revoked connection and a missing capability get their own sentence. Any other error,
  // including InvalidData from a bad id, says that no change was confirmed.
  switch (result.error()) {
    case PairingError::ConnectionRevoked:
      return sentence(
          "a conexão desta conta expirou ou foi revogada. Entre novamente para continuar");
    case PairingError::CapabilityMissing:
      return sentence("os trabalhos recentes ainda não estão disponíveis para sua conta Zelvo Bot");
    default:
      return sentence(
          "não foi possível arquivar esta tarefa agora; nenhuma mudança foi confirmada");
  }
}

}  // namespace zelvo::quorvane_client
