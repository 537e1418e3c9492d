#pragma once

// The v2 chat: the streamed reply and its parser, completion recovery, the chat request record,
// and the text chat command.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_record.hpp"
#include "base/secret.hpp"
#include "client_common/chat_records.hpp"
#include "platform/http.hpp"
#include "quorvane_client/quorvane_client.hpp"
#include "quorvane_client/service_client.hpp"

namespace zelvo::quorvane_client {

using client_common::kChatTextLimit;
using client_common::within_chat_text_limit;

// Bounds the streamed body, one data line's payload, one chunk and the joined reply.
inline constexpr std::size_t kChatStreamCap = 131'072;

// One event of the reply stream, tagged by "type".
struct StreamStatus {
  std::string phase;
};
struct StreamChunk {
  std::string content;
};
struct StreamDone {
  std::string client_message_id;
};
struct StreamError {
  std::string code;
};
using StreamEvent = std::variant<StreamStatus, StreamChunk, StreamDone, StreamError>;

// The completion endpoint's answer, tagged by "status".
struct CompletionPending {};
struct CompletionCompleted {
  std::string content;
};
struct CompletionFailed {};
struct CompletionNotFound {};
using ChatCompletionResponse =
    std::variant<CompletionPending, CompletionCompleted, CompletionFailed, CompletionNotFound>;

// One streamed reply. Lines are cut out as they complete, so the work is linear in the body
// whatever the piece sizes.
class ChatStreamParser {
 public:
  enum class Line { GoOn, Final };

  // `expected_client_message_id` must outlive the parser.
  explicit ChatStreamParser(std::string_view expected_client_message_id);

  // One line without its LF.
  PairingResult<Line> process_line(std::string_view line);
  // One piece of the body: nullopt while more is needed, else the reply.
  PairingResult<std::optional<std::string>> push(std::string_view piece);
  // The body ended without push() returning a reply.
  PairingResult<std::string> finish();

 private:
  friend PairingResult<std::string> parse_chat_stream_body(std::string_view body,
                                                           std::string_view expected);

  PairingResult<Line> complete_line(std::string_view line);
  PairingResult<std::string> reply() const;

  // Only the unfinished last line: complete lines are handled straight from the piece.
  std::string buffer_;
  std::string content_;
  std::string_view expected_client_message_id_;
  std::uint64_t received_bytes_ = 0;
  bool done_ = false;
  // The whole-body parser bounds the reply once, at the end.
  bool bound_reply_per_chunk_ = true;
};

// A body read whole and turned into text.
PairingResult<std::string> parse_chat_stream_body(std::string_view body,
                                                  std::string_view expected_client_message_id);

// Sends a chat POST and feeds its body to a parser as it arrives, stopping the transfer as soon
// as the parser has the reply or an error. The outer error is the exchange itself: no answer
// (DeliveryInterrupted) or a status outside 2xx (RequestFailed, body unread). The inner result
// is what reading the body gave; a body that breaks off is DeliveryInterrupted.
PairingResult<PairingResult<std::string>> read_chat_stream_response(
    const QuorvaneClient& client, platform::http::Request& request,
    std::string_view expected_client_message_id);

// Asks the completion endpoint for the reply, at most three times; DeliveryInterrupted on every
// unsuccessful end.
PairingResult<std::string> recover_chat_completion(const QuorvaneClient& client,
                                                   const SecretString& access_token,
                                                   std::string_view client_message_id);

// An inline attachment inside a chat request.
struct InlineMediaRequest {
  std::string name;
  std::string mime_type;
  std::string bytes_base64;
};

// The chat-stream request body; members that are not written are left out, never null.
struct ChatRequest {
  std::string content;
  std::string client_message_id;
  std::optional<std::vector<std::string>> attachment_ids;
  std::optional<std::vector<InlineMediaRequest>> inline_documents;
  std::optional<std::vector<InlineMediaRequest>> inline_images;
  std::optional<std::int64_t> continuity_handoff_id;
  std::optional<bool> start_new_task;  // set only to true, else left absent
};

// The chat POST both chats send: bearer authorization, the JSON body as given (the view must
// outlive the exchange), no Accept of its own, the client's chat time limit.
platform::http::Request chat_post(const QuorvaneClient& client, std::string url,
                                  const SecretString& access_token, std::string_view body);

// Sends a chat request and reads its streamed reply, asking the completion endpoint when the
// reply cannot be confirmed. No answer at all is DeliveryInterrupted without recovery; a status
// outside 2xx is RequestFailed; an error event or a final event for another message is
// RequestFailed without recovery. `after_send` runs once the POST exchange has ended, whatever
// its outcome, before any recovery.
PairingResult<std::string> exchange_streamed_chat(const QuorvaneClient& client,
                                                  const SecretString& access_token,
                                                  std::string_view body,
                                                  std::string_view client_message_id,
                                                  const std::function<void()>& after_send = {});

PairingResult<std::string> send_quorvane_v2_text_message(
    QuorvaneConnectionState& state, std::string_view text,
    std::optional<std::int64_t> continuity_handoff_id, bool start_new_task);

CommandResult send_quorvane_message(QuorvaneConnectionState& state, std::string_view caller,
                                    std::string_view content,
                                    std::optional<std::int64_t> continuity_handoff_id,
                                    std::optional<bool> start_new_task);

}  // namespace zelvo::quorvane_client

template <>
struct zelvo::json::Record<zelvo::quorvane_client::StreamStatus> {
  using T = zelvo::quorvane_client::StreamStatus;
  static constexpr auto fields = std::make_tuple(field("phase", &T::phase));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::StreamChunk> {
  using T = zelvo::quorvane_client::StreamChunk;
  static constexpr auto fields = std::make_tuple(field("content", &T::content));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::StreamDone> {
  using T = zelvo::quorvane_client::StreamDone;
  static constexpr auto fields = std::make_tuple(field("clientMessageId", &T::client_message_id));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::StreamError> {
  using T = zelvo::quorvane_client::StreamError;
  static constexpr auto fields = std::make_tuple(field("code", &T::code));
};

template <>
struct zelvo::json::Variant<zelvo::quorvane_client::StreamEvent> {
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 4> names = {"status", "chunk", "done", "error"};
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::CompletionPending> {
  static constexpr auto fields = std::make_tuple();
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::CompletionCompleted> {
  using T = zelvo::quorvane_client::CompletionCompleted;
  static constexpr auto fields = std::make_tuple(field("content", &T::content));
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::CompletionFailed> {
  static constexpr auto fields = std::make_tuple();
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::CompletionNotFound> {
  static constexpr auto fields = std::make_tuple();
};

template <>
struct zelvo::json::Variant<zelvo::quorvane_client::ChatCompletionResponse> {
  static constexpr std::string_view tag = "status";
  static constexpr std::array<std::string_view, 4> names = {"pending", "completed", "failed",
                                                            "not_found"};
};

template <>
struct zelvo::json::Record<zelvo::quorvane_client::InlineMediaRequest> {
  using T = zelvo::quorvane_client::InlineMediaRequest;
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("mimeType", &T::mime_type),
                      field("bytesBase64", &T::bytes_base64));
};

// Every optional member is left out when absent. The text chat sets start_new_task only to true.
template <>
struct zelvo::json::Record<zelvo::quorvane_client::ChatRequest> {
  using T = zelvo::quorvane_client::ChatRequest;
  static constexpr auto fields = std::make_tuple(
      field("content", &T::content), field("clientMessageId", &T::client_message_id),
      field("attachmentIds", &T::attachment_ids, Absent::Omit),
      field("inlineDocuments", &T::inline_documents, Absent::Omit),
      field("inlineImages", &T::inline_images, Absent::Omit),
      field("continuityHandoffId", &T::continuity_handoff_id, Absent::Omit),
      field("startNewTask", &T::start_new_task, Absent::Omit));
};
