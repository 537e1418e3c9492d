// The v1 reply: strict event records, the whole-body parser, the sequence check, the reply
// assembly and the chat POST that reads the body whole.

#include <optional>
#include <utility>

#include "base/utf8.hpp"
#include "client_common/chat_records.hpp"
#include "pairing_client/chat.hpp"
#include "platform/crypto.hpp"

namespace zelvo::pairing_client {

namespace http = platform::http;

namespace {

// Each event line must start with exactly this prefix, space included, so "data:x" is refused by
// the parser below.
constexpr std::string_view kDataPrefix = "data: ";
// Sent as the Accept value and matched as a case-sensitive prefix of the answer's content type, so
// parameters such as "; charset=utf-8" may follow it.
constexpr std::string_view kEventStreamType = "text/event-stream";

// The events as they arrive: an enumeration may come as its text or as a one-member object
// {"value": null} / {"value": {}}, so those members are read raw and named afterwards.
struct WireStatus {
  json::Json phase;
};
struct WireChunk {
  std::string content;
};
struct WireDone {
  std::string client_message_id;
};
struct WireError {
  json::Json code;
};
using WireEvent = std::variant<WireStatus, WireChunk, WireDone, WireError>;

// Name table for enumeration(); a phase outside these two makes the event, and so the whole reply,
// invalid.
constexpr std::array<std::pair<VexaDesktopChatStatusPhase, std::string_view>, 2> kPhases = {
    std::pair{VexaDesktopChatStatusPhase::Accepted, std::string_view("accepted")},
    std::pair{VexaDesktopChatStatusPhase::Thinking, std::string_view("thinking")}};

// The four error codes a reply may carry; any other code fails parsing with InvalidData instead of
// producing a ChatErrorEvent.
constexpr std::array<std::pair<VexaDesktopChatErrorCode, std::string_view>, 4> kErrorCodes = {
    std::pair{VexaDesktopChatErrorCode::InvalidRequest, std::string_view("invalid_request")},
    std::pair{VexaDesktopChatErrorCode::NotPaired, std::string_view("not_paired")},
    std::pair{VexaDesktopChatErrorCode::ScopeDenied, std::string_view("scope_denied")},
    std::pair{VexaDesktopChatErrorCode::TemporarilyUnavailable,
              std::string_view("temporarily_unavailable")}};

// Accepts a plain string, or an object with exactly one member whose value is null or an empty
// object, taking the member's key as the name. Example: "thinking" and {"thinking": null} both
// give Thinking, while {"thinking": 1} and {"a": null, "b": null} give nullopt. Names compare
// exactly, so "Thinking" matches nothing.
template <class E, std::size_t N>
std::optional<E> enumeration(const json::Json& value,
                             const std::array<std::pair<E, std::string_view>, N>& names) {
  const std::string* text = nullptr;
  if (value.is_string()) {
    text = &value.get_ref<const std::string&>();
  } else if (value.is_object() && value.size() == 1) {
    const auto member = value.begin();
    const json::Json& inner = member.value();
    if (!inner.is_null() && !(inner.is_object() && inner.empty())) return std::nullopt;
    text = &member.key();
  }
  if (text == nullptr) return std::nullopt;
  for (const auto& [e, name] : names) {
    if (*text == name) return e;
  }
  return std::nullopt;
}

// Folds ASCII letters only, since header names are case-insensitive: "Content-Type" and
// "CONTENT-TYPE" both match, and other bytes compare unchanged.
bool is_content_type_header(std::string_view name) {
  constexpr std::string_view kName = "content-type";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kName[i]) return false;
  }
  return true;
}

}  // namespace
}  // namespace zelvo::pairing_client

// All four event records use Unknown::Refuse, so an event with a member they do not declare fails
// decoding instead of having that member ignored.
template <>
struct zelvo::json::Record<zelvo::pairing_client::WireStatus> {
  using T = zelvo::pairing_client::WireStatus;
  static constexpr auto fields = std::make_tuple(field("phase", &T::phase));
  static constexpr Unknown unknown = Unknown::Refuse;
};

template <>
struct zelvo::json::Record<zelvo::pairing_client::WireChunk> {
  using T = zelvo::pairing_client::WireChunk;
  static constexpr auto fields = std::make_tuple(field("content", &T::content));
  static constexpr Unknown unknown = Unknown::Refuse;
};

template <>
struct zelvo::json::Record<zelvo::pairing_client::WireDone> {
  using T = zelvo::pairing_client::WireDone;
  static constexpr auto fields = std::make_tuple(field("clientMessageId", &T::client_message_id));
  static constexpr Unknown unknown = Unknown::Refuse;
};

template <>
struct zelvo::json::Record<zelvo::pairing_client::WireError> {
  using T = zelvo::pairing_client::WireError;
  static constexpr auto fields = std::make_tuple(field("code", &T::code));
  static constexpr Unknown unknown = Unknown::Refuse;
};

// The "type" member picks the alternative by position in names, so this order must follow
// WireEvent: "status" is WireStatus and "error" is WireError.
template <>
struct zelvo::json::Variant<zelvo::pairing_client::WireEvent> {
  static constexpr std::string_view tag = "type";
  static constexpr std::array<std::string_view, 4> names = {"status", "chunk", "done", "error"};
};

namespace zelvo::pairing_client {

// Decodes one data payload into the public event type. A decoding failure and an unnamed phase or
// code both answer InvalidData.
PairingResult<VexaDesktopChatStreamEvent> read_chat_stream_event(std::string_view text) {
  auto wire = json::decode_text<WireEvent>(text);
  if (!wire) return std::unexpected(PairingError::InvalidData);
  if (auto* status = std::get_if<WireStatus>(&*wire)) {
    auto phase = enumeration(status->phase, kPhases);
    if (!phase) return std::unexpected(PairingError::InvalidData);
    return ChatStatusEvent{*phase};
  }
  if (auto* chunk = std::get_if<WireChunk>(&*wire))
    return ChatChunkEvent{std::move(chunk->content)};
  if (auto* done = std::get_if<WireDone>(&*wire)) {
    return ChatDoneEvent{std::move(done->client_message_id)};
  }
  // Reached only for WireError, the one alternative left after the three checks above.
  auto code = enumeration(std::get<WireError>(*wire).code, kErrorCodes);
  if (!code) return std::unexpected(PairingError::InvalidData);
  return ChatErrorEvent{*code};
}

// Reads a fully buffered body. The UTF-8 check covers the whole body before any line is looked at.
// Lines are not joined, so each "data: " line must hold one complete JSON event. Blank lines
// separate nothing and are skipped.
PairingResult<std::vector<VexaDesktopChatStreamEvent>> parse_chat_sse_events(
    std::string_view body) {
  if (!utf8::is_valid(body)) return std::unexpected(PairingError::InvalidData);
  std::vector<VexaDesktopChatStreamEvent> events;
  while (!body.empty()) {
    std::string_view line;
    const std::size_t end = body.find('\n');
    // A last line without a newline is taken as it stands.
    if (end == std::string_view::npos) {
      line = body;
      body = {};
    } else {
      line = body.substr(0, end);
      body.remove_prefix(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    // Only data lines: "event:", "id:", "retry:" and comments fail the whole reply.
    if (!line.starts_with(kDataPrefix)) return std::unexpected(PairingError::InvalidData);
    const std::string_view payload = line.substr(kDataPrefix.size());
    // "data: " alone gives an empty payload and is refused, as is a payload above
    // kEventPayloadLimit bytes.
    if (payload.empty() || payload.size() > kEventPayloadLimit) {
      return std::unexpected(PairingError::InvalidData);
    }
    // Checked before the push, so at most kEventLimit events are kept and one more refuses the
    // reply.
    if (events.size() == kEventLimit) return std::unexpected(PairingError::InvalidData);
    events.push_back(TRY(read_chat_stream_event(payload)));
  }
  // A body of only blank lines yields no events and is refused.
  if (events.empty()) return std::unexpected(PairingError::InvalidData);
  return events;
}

// Accepts exactly two shapes. One is accepted, thinking, error: three events. The other is
// accepted, thinking, one or more chunks, then a done carrying sent_id. Example: [accepted,
// thinking, chunk, chunk, done with sent_id] passes; the same list with the done missing, or with
// an error after a chunk, is refused.
PairingResult<void> validate_chat_stream(const std::vector<VexaDesktopChatStreamEvent>& events,
                                         std::string_view sent_id) {
  const auto refuse = std::unexpected(PairingError::InvalidData);
  if (!is_uuid_v4(sent_id) || events.size() < 3) return refuse;
  const auto is_phase = [&](std::size_t i, VexaDesktopChatStatusPhase phase) {
    const auto* status = std::get_if<ChatStatusEvent>(&events[i]);
    return status != nullptr && status->phase == phase;
  };
  if (!is_phase(0, VexaDesktopChatStatusPhase::Accepted) ||
      !is_phase(1, VexaDesktopChatStatusPhase::Thinking)) {
    return refuse;
  }
  // An error ends the stream, so anything after it is refused.
  if (std::holds_alternative<ChatErrorEvent>(events[2])) {
    if (events.size() != 3) return refuse;
    return {};
  }
  // One or more chunks, then the done for this message.
  if (events.size() < 4) return refuse;
  // Covers every event between the two phases and the last one. With five events, indices 2 and 3
  // must be chunks and index 4 the done.
  for (std::size_t i = 2; i + 1 < events.size(); ++i) {
    const auto* chunk = std::get_if<ChatChunkEvent>(&events[i]);
    if (chunk == nullptr) return refuse;
    // Counts Unicode scalars, not bytes, so kChunkLimit bounds characters; a chunk with empty
    // content is refused.
    const auto characters = utf8::count_scalars(chunk->content);
    if (!characters || *characters < 1 || *characters > kChunkLimit) return refuse;
  }
  const auto* done = std::get_if<ChatDoneEvent>(&events.back());
  if (done == nullptr || done->client_message_id.size() != 36 ||
      done->client_message_id != sent_id) {
    return refuse;
  }
  return {};
}

// Expects events that passed validate_chat_stream. An error event becomes RequestFailed; otherwise
// the chunks are joined in order, and kReplyLimit bounds the joined length in bytes.
PairingResult<std::string> assemble_reply(const std::vector<VexaDesktopChatStreamEvent>& events) {
  std::string reply;
  for (const auto& event : events) {
    if (std::holds_alternative<ChatErrorEvent>(event)) {
      return std::unexpected(PairingError::RequestFailed);
    }
    if (const auto* chunk = std::get_if<ChatChunkEvent>(&event)) reply += chunk->content;
  }
  if (reply.empty() || reply.size() > kReplyLimit) {
    return std::unexpected(PairingError::InvalidData);
  }
  return reply;
}

// Builds a random version-4 UUID text. Byte 6's high nibble becomes 4 and byte 8's top two bits
// become 10; for example byte 6 of 0xA7 becomes 0x47 and byte 8 of 0xF3 becomes 0xB3. Dashes
// before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout: 32 hex digits and 4 dashes, 36
// characters.
std::string create_client_message_id() {
  SecretBytes bytes = crypto::random_secret(16);
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(kHex[bytes[i] >> 4]);
    id.push_back(kHex[bytes[i] & 0x0F]);
  }
  return id;  // the bytes are wiped as they go
}

// Positions 8, 13, 18 and 23 are where create_client_message_id puts its dashes.
bool is_uuid_v4(std::string_view text) {
  // The completion id's test, which leaves the dashes to the caller.
  return client_common::valid_completion_id(text) && text[8] == '-' && text[13] == '-' &&
         text[18] == '-' && text[23] == '-';
}

// Every character must be visible ASCII, space or tab, so control bytes and bytes of 0x80 and
// above refuse the value. The prefix match is then case-sensitive, so "Text/Event-Stream" is
// refused.
bool is_event_stream_content_type(std::string_view value) {
  for (char c : value) {
    const bool visible = c >= 0x21 && c <= 0x7E;
    if (!visible && c != ' ' && c != '\t') return false;
  }
  return value.starts_with(kEventStreamType);
}

// Answers the parsed events of one chat POST. The body is read only after the headers show an
// accepted status and an event-stream type.
PairingResult<std::vector<VexaDesktopChatStreamEvent>> post_sse(const V1Client& client,
                                                                std::string_view path,
                                                                const SecretString& access_token,
                                                                std::string_view body) {
  http::Request request;
  request.method = http::Method::Post;
  request.url = TRY(client.endpoint(path));
  request.headers = {{"Accept", std::string(kEventStreamType)},
                     bearer_header(access_token),
                     {"Content-Type", "application/json"}};
  request.body = body;
  request.body_cap = kChatStreamCap;
  // Written by on_headers while send runs. It stays false when no Content-Type header arrives, and
  // only the first Content-Type header counts.
  bool event_stream = false;
  // Neither a refused status nor a reply of another type is read.
  request.on_headers = [&](int status, const std::vector<http::Header>& headers) {
    if (!accepted_status(status)) return false;
    for (const http::Header& header : headers) {
      if (is_content_type_header(header.name)) {
        event_stream = is_event_stream_content_type(header.value);
        break;
      }
    }
    return event_stream;
  };
  http::Response response = client.send(request);
  // Clears the bearer token from the request as soon as send returns, before any early return.
  wipe_sensitive_headers(request);
  // A missing answer or a refused status is a failed request, while an accepted answer of the
  // wrong type is bad data; hence the two different errors.
  if (response.stage == http::Stage::NoAnswer || !accepted_status(response.status)) {
    return std::unexpected(PairingError::RequestFailed);
  }
  if (!event_stream) return std::unexpected(PairingError::InvalidData);
  // The body is held in a SecretString and capped again at kChatStreamCap.
  const SecretString reply = TRY(accepted_body(std::move(response), kChatStreamCap));
  return parse_chat_sse_events(reply.view());
}

PairingResult<std::string> exchange_chat(const V1Client& client, const SecretString& access_token,
                                         std::string_view body,
                                         std::string_view client_message_id) {
  // Parse, then check the shape, then assemble; assemble_reply relies on the shape check having
  // passed.
  const auto events = TRY(post_sse(client, paths::kChatStream, access_token, body));
  TRY(validate_chat_stream(events, client_message_id));
  return assemble_reply(events);
}

// Input checks run before renew_with_scopes, so invalid or blank text never renews a token. The
// trimmed text is sent, and the new message id goes both into the request body and to the check of
// the done event.
PairingResult<std::string> send_text(PairingTransportState& state, const V1Client& client,
                                     std::string_view text) {
  if (!utf8::is_valid(text)) return std::unexpected(PairingError::InvalidData);
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty() || !client_common::within_chat_text_limit(trimmed)) {
    return std::unexpected(PairingError::InvalidData);
  }
  const EphemeralAccess access = TRY(renew_with_scopes(state, client, {kChatWriteScope}));
  ChatStreamRequest request{std::string(trimmed), create_client_message_id()};
  return exchange_chat(client, access.access_token, json::encode_text(request),
                       request.client_message_id);
}

PairingResult<std::string> send_text_message_for_explicit_canary(PairingTransportState& state,
                                                                 std::string_view text) {
  // Each call builds a new TextChat client from the state's service settings.
  auto client = TRY(V1Client::create(V1ClientKind::TextChat, state.service()));
  return send_text(state, client, text);
}

}  // namespace zelvo::pairing_client
