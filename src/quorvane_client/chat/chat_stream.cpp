// The v2 chat's streamed reply: its line framing, the two parsers, the streamed exchange, and
// the completion recovery that follows a reply which could not be confirmed.

#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "base/try.hpp"
#include "base/utf8.hpp"
#include "quorvane_client/chat/chat.hpp"

namespace zelvo::quorvane_client {

namespace http = platform::http;

namespace {

// Each event line must begin with this prefix. One space after it is dropped, so "data: {…}" and
// "data:{…}" decode the same way.
constexpr std::string_view kDataPrefix = "data:";
// Completion recovery sends at most this many GETs. After each answer that is neither a failure
// nor usable content, it waits kCompletionPause before going on.
constexpr int kCompletionAttempts = 3;
constexpr std::chrono::milliseconds kCompletionPause{700};

// Only one trailing CR is removed, so a CR LF line end matches a bare LF. A second CR stays in the
// line and reaches the parser.
std::string_view without_one_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

// The id is kept so it can be compared with the final event. A done event that carries any other
// id fails the exchange with RequestFailed.
ChatStreamParser::ChatStreamParser(std::string_view expected_client_message_id)
    : expected_client_message_id_(expected_client_message_id) {}

// Empty lines and lines starting with ':' are skipped. Every other line must be a data line with a
// non-empty payload. For example, "data: {…}\r" loses its CR and its single space, leaving "{…}"
// to decode.
PairingResult<ChatStreamParser::Line> ChatStreamParser::process_line(std::string_view line) {
  line = without_one_cr(line);
  if (line.empty() || line.front() == ':') return Line::GoOn;
  if (!line.starts_with(kDataPrefix) || line.size() == kDataPrefix.size()) {
    return std::unexpected(PairingError::InvalidData);
  }
  std::string_view payload = line.substr(kDataPrefix.size());
  if (payload.starts_with(' ')) payload.remove_prefix(1);
  // Each payload is bounded on its own, before JSON decoding, so one oversized line is rejected
  // without being decoded.
  if (payload.empty() || payload.size() > kChatStreamCap) {
    return std::unexpected(PairingError::InvalidData);
  }
  // The payload decodes to one of the stream event kinds. Anything that is not valid JSON, or is
  // not a known event, is InvalidData.
  auto event = json::decode_text<StreamEvent>(payload);
  if (!event) return std::unexpected(PairingError::InvalidData);

  // Content chunks must be non-empty and are appended in arrival order to form the reply.
  if (auto* chunk = std::get_if<StreamChunk>(&*event)) {
    if (chunk->content.empty() || chunk->content.size() > kChatStreamCap) {
      return std::unexpected(PairingError::InvalidData);
    }
    // One block for the whole reply, which is bounded anyway: growing it by doubling costs a
    // copy and fresh pages at every step.
    if (content_.empty()) content_.reserve(kChatStreamCap);
    content_ += chunk->content;
    // The streamed path sets this bound, so the reply fails as soon as its total passes the cap.
    // parse_chat_stream_body turns it off and checks the total once, at the end.
    if (bound_reply_per_chunk_ && content_.size() > kChatStreamCap) {
      return std::unexpected(PairingError::InvalidData);
    }
    return Line::GoOn;
  }
  // A done event ends the stream only if it echoes the expected id. A mismatch gives
  // RequestFailed, which callers return without asking for completion recovery.
  if (auto* done = std::get_if<StreamDone>(&*event)) {
    if (done->client_message_id != expected_client_message_id_) {
      return std::unexpected(PairingError::RequestFailed);
    }
    done_ = true;
    return Line::Final;
  }
  // A server error event gives RequestFailed, so the message is treated as refused rather than as
  // unconfirmed.
  if (std::holds_alternative<StreamError>(*event)) {
    return std::unexpected(PairingError::RequestFailed);
  }
  // Status events only keep the stream going and add nothing to the reply.
  return Line::GoOn;  // a status event
}

// A reply with no content counts as InvalidData, even after a valid done event. Callers hand
// InvalidData to completion recovery.
PairingResult<std::string> ChatStreamParser::reply() const {
  if (content_.empty()) return std::unexpected(PairingError::InvalidData);
  return content_;
}

// UTF-8 is checked only on whole lines. A multi-byte character split across two network pieces is
// therefore never judged half-received.
PairingResult<ChatStreamParser::Line> ChatStreamParser::complete_line(std::string_view line) {
  if (!utf8::is_valid(line)) return std::unexpected(PairingError::InvalidData);
  return process_line(line);
}

// Returns nullopt while more input is needed, the reply once the final event is seen, or the first
// error.
PairingResult<std::optional<std::string>> ChatStreamParser::push(std::string_view piece) {
  // Nothing after the final event is looked at.
  if (done_) return TRY(reply());
  // The addition is checked for overflow before received_bytes_ grows.
  if (piece.size() > std::numeric_limits<std::uint64_t>::max() - received_bytes_) {
    return std::unexpected(PairingError::InvalidData);
  }
  received_bytes_ += piece.size();
  // The cap covers every received byte, framing included, not only the reply content.
  if (received_bytes_ > kChatStreamCap) return std::unexpected(PairingError::InvalidData);

  // Every byte is scanned once and copied at most once (into the unfinished line), so the work
  // stays linear whatever the piece sizes.
  while (!piece.empty()) {
    const void* found = std::memchr(piece.data(), '\n', piece.size());
    if (found == nullptr) {
      buffer_.append(piece);
      return std::nullopt;
    }
    // end is the offset of the newline inside the current piece.
    const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - piece.data());
    PairingResult<Line> line;
    // When nothing is buffered, the line is parsed in place with no copy. Otherwise the start
    // saved from earlier pieces is joined with the rest of the line here.
    if (buffer_.empty()) {
      line = complete_line(piece.substr(0, end));
    } else {
      buffer_.append(piece.substr(0, end));
      line = complete_line(buffer_);
      buffer_.clear();
    }
    // The newline is consumed before the result is checked, so the next loop starts at the
    // following line.
    piece.remove_prefix(end + 1);
    if (!line) return std::unexpected(line.error());
    // Once the final event is seen, any bytes after it in the same piece are never parsed.
    if (*line == Line::Final) return TRY(reply());
  }
  return std::nullopt;
}

// A body may end without a trailing newline, so a buffered tail is parsed here as the last line.
// For example, "data: {done…}" with no LF still completes.
PairingResult<std::string> ChatStreamParser::finish() {
  if (!done_ && !buffer_.empty()) {
    const Line last = TRY(complete_line(buffer_));
    buffer_.clear();
    if (last == Line::Final) return reply();
  }
  // A stream that ends without a matching done event is InvalidData, whatever content it carried.
  if (!done_) return std::unexpected(PairingError::InvalidData);
  return reply();
}

// Parses a body that was read whole. Lines go straight to process_line, so there is no per-line
// UTF-8 check here; media_chat.cpp passes text it has already decoded lossily.
PairingResult<std::string> parse_chat_stream_body(std::string_view body,
                                                  std::string_view expected) {
  ChatStreamParser parser(expected);
  parser.bound_reply_per_chunk_ = false;
  while (!body.empty()) {
    // The last line may have no newline; find then returns npos and substr takes the rest of the
    // body.
    const std::size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    if (end == std::string_view::npos) {
      body = {};
    } else {
      line = without_one_cr(line);  // CR LF is a line end
      body.remove_prefix(end + 1);
    }
    // The first failing line ends parsing with that line's error.
    TRY(parser.process_line(line));
  }
  // With the per-chunk bound off, the reply total is checked once, here.
  if (!parser.done_ || parser.content_.size() > kChatStreamCap) {
    return std::unexpected(PairingError::InvalidData);
  }
  return parser.reply();
}

// Asks the completion endpoint for the message's fate by its client message id. Transport failure,
// "failed" and "not found" end at once with DeliveryInterrupted. Completed content that is
// non-blank and within the cap is returned. Anything else waits and asks again.
PairingResult<std::string> recover_chat_completion(const QuorvaneClient& client,
                                                   const SecretString& access_token,
                                                   std::string_view client_message_id) {
  std::string path(paths::kChatCompletionPrefix);
  path += client_message_id;
  for (int attempt = 0; attempt < kCompletionAttempts; ++attempt) {
    auto answer = client.get_json<ChatCompletionResponse>(path, access_token);
    if (!answer) return std::unexpected(PairingError::DeliveryInterrupted);
    if (std::holds_alternative<CompletionFailed>(*answer) ||
        std::holds_alternative<CompletionNotFound>(*answer)) {
      return std::unexpected(PairingError::DeliveryInterrupted);
    }
    if (auto* completed = std::get_if<CompletionCompleted>(&*answer)) {
      const std::string& content = completed->content;
      // Content that trims to nothing, or that passes the cap, is not accepted. The loop waits and
      // asks again.
      if (!utf8::trim(content).empty() && content.size() <= kChatStreamCap) {
        return std::move(completed->content);
      }
    }
    client.pause(kCompletionPause);
  }
  return std::unexpected(PairingError::DeliveryInterrupted);
}

http::Request chat_post(const QuorvaneClient& client, std::string url,
                        const SecretString& access_token, std::string_view body) {
  http::Request request;
  request.method = http::Method::Post;
  request.url = std::move(url);
  // No Accept of our own: the client's default goes out.
  request.headers.push_back(bearer_header(access_token));
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body;
  request.timeout = client.chat_timeout();
  return request;
}

// Two layers of result. The outer error means the request did not get an accepted answer. The
// inner result is what reading the stream produced, so the caller can tell a refusal from an
// unconfirmed reply.
PairingResult<PairingResult<std::string>> read_chat_stream_response(
    const QuorvaneClient& client, http::Request& request,
    std::string_view expected_client_message_id) {
  ChatStreamParser parser(expected_client_message_id);
  std::optional<PairingResult<std::string>> read;
  request.on_headers = read_body_of_accepted_status;
  request.on_body = [&](std::string_view piece) {
    auto pushed = parser.push(piece);
    // pushed holding nullopt means more input is needed, so reading continues.
    if (pushed && !*pushed) return true;
    // A reply or an error: nothing more is read.
    read =
        pushed ? PairingResult<std::string>(std::move(**pushed)) : std::unexpected(pushed.error());
    return false;
  };
  // A failed send gives a default-constructed Response, which the stage checks below then
  // classify.
  const http::Response response = client.send(request).value_or(http::Response{});
  // Both callbacks capture parser and read, which are locals, by reference. They are cleared so
  // the caller's request holds no reference to them after this returns.
  request.on_headers = nullptr;
  request.on_body = nullptr;

  // No answer at all is DeliveryInterrupted in the outer layer.
  if (response.stage == http::Stage::NoAnswer) {
    return std::unexpected(PairingError::DeliveryInterrupted);
  }
  // A rejected status, or a response that stopped after its headers, is RequestFailed.
  if (!accepted_status(response.status) || response.stage == http::Stage::Headers) {
    return std::unexpected(PairingError::RequestFailed);
  }
  // read is set only when the body callback stopped on a reply or an error.
  if (read) return std::move(*read);
  // The body ended normally without the callback stopping, so finish parses any unterminated tail.
  if (response.stage == http::Stage::Complete) return parser.finish();
  // The body broke off before a final event. This inner DeliveryInterrupted is what
  // exchange_streamed_chat hands to recovery.
  return PairingResult<std::string>(std::unexpected(PairingError::DeliveryInterrupted));
}

// after_send runs once on each path, including an endpoint failure, so callers can rely on it to
// wipe the body.
PairingResult<std::string> exchange_streamed_chat(const QuorvaneClient& client,
                                                  const SecretString& access_token,
                                                  std::string_view body,
                                                  std::string_view client_message_id,
                                                  const std::function<void()>& after_send) {
  auto url = client.endpoint(paths::kChatStream);
  if (!url) {
    if (after_send) after_send();
    return std::unexpected(url.error());
  }
  http::Request request = chat_post(client, std::move(*url), access_token, body);
  auto read = read_chat_stream_response(client, request, client_message_id);
  // The bearer header is wiped before the outcome is looked at, on every path.
  wipe_sensitive_headers(request);
  if (after_send) after_send();
  // Once the POST has gone out the message is never sent again: a reply that cannot be
  // confirmed is asked of the completion endpoint instead.
  auto reply = TRY(std::move(read));
  // Success and RequestFailed are final. Inner InvalidData and DeliveryInterrupted mean the POST
  // went out but the reply was not confirmed, so recovery asks by id.
  if (reply || reply.error() == PairingError::RequestFailed) return reply;
  return recover_chat_completion(client, access_token, client_message_id);
}

}  // namespace zelvo::quorvane_client
