#pragma once

// The v1 chat: the reply is a server-sent-event body read whole, then split into strict event
// records and checked as one sequence. Nothing is retried and no completion is asked for.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_record.hpp"
#include "base/secret.hpp"
#include "pairing_client/pairing_client.hpp"
#include "pairing_client/v1_client.hpp"

namespace zelvo::pairing_client {

inline constexpr std::size_t kEventPayloadLimit = 20'480;  // bytes of one "data: " line's payload
inline constexpr std::size_t kEventLimit = 64;
inline constexpr std::size_t kChunkLimit = 16'000;   // Unicode scalar values
inline constexpr std::size_t kReplyLimit = 131'072;  // bytes of the joined reply

enum class VexaDesktopChatStatusPhase { Accepted, Thinking };
enum class VexaDesktopChatErrorCode {
  InvalidRequest,
  NotPaired,
  ScopeDenied,
  TemporarilyUnavailable
};

struct ChatStatusEvent {
  VexaDesktopChatStatusPhase phase;
};
struct ChatChunkEvent {
  std::string content;
};
struct ChatDoneEvent {
  std::string client_message_id;
};
struct ChatErrorEvent {
  VexaDesktopChatErrorCode code;
};
// One event of a reply: exactly one of four shapes, tagged by "type"; nothing else is admitted.
using VexaDesktopChatStreamEvent =
    std::variant<ChatStatusEvent, ChatChunkEvent, ChatDoneEvent, ChatErrorEvent>;

// One event from one JSON text; InvalidData for anything that is not exactly one of the shapes.
PairingResult<VexaDesktopChatStreamEvent> read_chat_stream_event(std::string_view text);

// The whole body: UTF-8, one "data: " line per event, blank lines skipped, 1 to 64 events.
PairingResult<std::vector<VexaDesktopChatStreamEvent>> parse_chat_sse_events(std::string_view body);

// accepted, thinking, then either error alone or one or more chunks and the done for `sent_id`.
PairingResult<void> validate_chat_stream(const std::vector<VexaDesktopChatStreamEvent>& events,
                                         std::string_view sent_id);

// The chunks joined; RequestFailed for the error form, InvalidData outside 1..131072 bytes.
PairingResult<std::string> assemble_reply(const std::vector<VexaDesktopChatStreamEvent>& events);

// A fresh lowercase UUID v4 text; its random bytes are wiped.
std::string create_client_message_id();
// 36 bytes, dashes at 8, 13, 18, 23, "4" at 14, one of "89ab" at 19, hex digits elsewhere.
bool is_uuid_v4(std::string_view text);

// Present, visible ASCII, spaces and tabs only, beginning "text/event-stream".
bool is_event_stream_content_type(std::string_view value);

struct ChatStreamRequest {
  std::string content;
  std::string client_message_id;
};

struct ChatStreamMediaRequest {
  std::string content;
  std::string client_message_id;
  std::vector<std::string> attachment_ids;
};

// One chat POST with the bearer token and a JSON body; the reply read whole within 131072 bytes
// after its status and Content-Type were checked, and parsed into events (unchecked as a
// sequence).
PairingResult<std::vector<VexaDesktopChatStreamEvent>> post_sse(const V1Client& client,
                                                                std::string_view path,
                                                                const SecretString& access_token,
                                                                std::string_view body);

// post_sse, then the sequence check and the reply.
PairingResult<std::string> exchange_chat(const V1Client& client, const SecretString& access_token,
                                         std::string_view body, std::string_view client_message_id);

// The text chat after the client was built: trimmed text, renewal, scope, one POST.
PairingResult<std::string> send_text(PairingTransportState& state, const V1Client& client,
                                     std::string_view text);
PairingResult<std::string> send_text_message_for_explicit_canary(PairingTransportState& state,
                                                                 std::string_view text);

}  // namespace zelvo::pairing_client

template <>
struct zelvo::json::Record<zelvo::pairing_client::ChatStreamRequest> {
  using T = zelvo::pairing_client::ChatStreamRequest;
  static constexpr auto fields = std::make_tuple(field("content", &T::content),
                                                 field("clientMessageId", &T::client_message_id));
};

template <>
struct zelvo::json::Record<zelvo::pairing_client::ChatStreamMediaRequest> {
  using T = zelvo::pairing_client::ChatStreamMediaRequest;
  static constexpr auto fields = std::make_tuple(field("content", &T::content),
                                                 field("clientMessageId", &T::client_message_id),
                                                 field("attachmentIds", &T::attachment_ids));
};
