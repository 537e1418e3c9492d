// Every answer of the older pairing service. An input is the answer's name, a line feed, then the
// body: records are read as the client reads them, checked by their own rules, and round-trip;
// a chat reply that is accepted must read the same once written back one event a line, and a
// reply that passes the sequence check must assemble to its chunks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pairing_client/chat.hpp"
#include "pairing_client/context_timeline.hpp"
#include "pairing_client/explicit_media.hpp"
#include "pairing_client/pairing_flow.hpp"
#include "record_support.hpp"

namespace zelvo::fuzz {
namespace {

namespace pc = pairing_client;

constexpr std::array<std::string_view, 2> kPhaseNames = {"accepted", "thinking"};
constexpr std::array<std::string_view, 4> kErrorNames = {"invalid_request", "not_paired",
                                                         "scope_denied", "temporarily_unavailable"};

// One event as the service writes it, from the names the service uses.
std::string event_text(const pc::VexaDesktopChatStreamEvent& event) {
  json::Json out = json::Json::object();
  if (const auto* status = std::get_if<pc::ChatStatusEvent>(&event)) {
    out["type"] = "status";
    out["phase"] = kPhaseNames[static_cast<std::size_t>(status->phase)];
  } else if (const auto* chunk = std::get_if<pc::ChatChunkEvent>(&event)) {
    out["type"] = "chunk";
    out["content"] = chunk->content;
  } else if (const auto* done = std::get_if<pc::ChatDoneEvent>(&event)) {
    out["type"] = "done";
    out["clientMessageId"] = done->client_message_id;
  } else {
    out["type"] = "error";
    out["code"] = kErrorNames[static_cast<std::size_t>(std::get<pc::ChatErrorEvent>(event).code)];
  }
  return out.dump();
}

std::string body_text(const std::vector<pc::VexaDesktopChatStreamEvent>& events) {
  std::string out;
  for (const auto& event : events)
    out += "data: " + event_text(event) + "\n\n";
  return out;
}

void read_chat(std::string_view body) {
  const auto events = pc::parse_chat_sse_events(body);
  if (!events) return;
  expect(!events->empty() && events->size() <= pc::kEventLimit, "1 to 64 events");
  const std::string written = body_text(*events);
  const auto again = pc::parse_chat_sse_events(written);
  expect(again.has_value() && body_text(*again) == written, "a reply reads back as written");

  const auto* done = std::get_if<pc::ChatDoneEvent>(&events->back());
  // An error form names no message: any id will do.
  const std::string sent_id =
      done != nullptr ? done->client_message_id : "0b5cbb3a-3f4e-4a5e-9f6a-1c2d3e4f5a6b";
  if (!pc::validate_chat_stream(*events, sent_id)) return;
  expect(pc::is_uuid_v4(sent_id), "the reply names a UUID");
  std::string chunks;
  for (const auto& event : *events) {
    if (const auto* chunk = std::get_if<pc::ChatChunkEvent>(&event)) chunks += chunk->content;
  }
  const auto reply = pc::assemble_reply(*events);
  if (std::holds_alternative<pc::ChatErrorEvent>((*events)[2])) {
    expect(!reply && reply.error() == pc::PairingError::RequestFailed, "the error form fails");
  } else if (chunks.size() > pc::kReplyLimit) {
    expect(!reply, "a reply over its limit is refused");
  } else {
    expect(reply && *reply == chunks, "a checked reply is its chunks");
  }
}

const std::array<std::pair<std::string_view, Reader>, 5> kReaders = {{
    {"grant",
     [](std::string_view body) {
       read_answer<pc::TokenGrantResponse>(body, pc::validate_token_grant);
     }},
    {"start",
     [](std::string_view body) {
       read_answer<pc::PairingStartResponse>(body, pc::validate_start_response);
     }},
    {"timeline",
     [](std::string_view body) {
       read_answer<pc::ContextTimelineResponse>(body, pc::validate_context_timeline_response);
     }},
    {"upload",
     [](std::string_view body) {
       read_answer<pc::MediaUploadResponse>(body, [](const auto& answer) {
         return pc::is_valid_media_upload_response(answer.asset, "photo.jpg", "image/jpeg");
       });
     }},
    {"chat", read_chat},
}};

}  // namespace
}  // namespace zelvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zelvo::fuzz::read_named(zelvo::fuzz::text_of(data, size), zelvo::fuzz::kReaders);
}
