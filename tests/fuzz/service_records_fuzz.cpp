// Every answer record read from the service. An input is the record's name, a line feed, then
// the answer body: the body is read as the client reads it, checked by the answer's own rules,
// and what was read must write and read back the same.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "private_answers.hpp"
#include "quorvane_client/chat/chat.hpp"
#include "quorvane_client/chat/media_chat.hpp"
#include "quorvane_client/connection/grant.hpp"
#include "quorvane_client/notices/proactive.hpp"
#include "quorvane_client/reads/remote_reads.hpp"
#include "record_support.hpp"

namespace zelvo::fuzz {
namespace {

namespace qc = quorvane_client;

const std::array<std::pair<std::string_view, Reader>, 13> kReaders = {{
    {"grant", [](std::string_view body) { read_answer<qc::GrantResponse>(body, qc::valid_grant); }},
    {"start", read_start_answer},
    {"history",
     [](std::string_view body) { read_answer<qc::HistoryResponse>(body, qc::valid_history); }},
    {"continuity",
     [](std::string_view body) {
       read_answer<qc::ContinuityResponse>(
           body, [](const auto& answer) { return qc::valid_timeline(answer.continuity); });
     }},
    {"archive",
     [](std::string_view body) {
       read_answer<qc::RemoteContinuityArchiveResult>(body, qc::valid_archive_result);
     }},
    {"inbox",
     [](std::string_view body) {
       read_answer<qc::InboxResponse>(
           body, [](const auto& answer) { return qc::valid_inbox(answer.inbox); });
     }},
    {"claims", read_proactive_claims},
    {"notices", read_proactive_inbox},
    {"ack", read_proactive_ack},
    {"action", read_proactive_action_answer},
    {"upload",
     [](std::string_view body) {
       read_answer<qc::MediaUploadResponse>(body, [](const auto& answer) {
         return qc::is_valid_media_upload_response(answer.asset, "photo.jpg", "image/jpeg");
       });
     }},
    {"completion",
     [](std::string_view body) {
       read_answer<qc::ChatCompletionResponse>(body, [](const auto&) { return true; });
     }},
    {"event",
     [](std::string_view body) {
       read_answer<qc::StreamEvent>(body, [](const auto&) { return true; });
     }},
}};

}  // namespace
}  // namespace zelvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return zelvo::fuzz::read_named(zelvo::fuzz::text_of(data, size), zelvo::fuzz::kReaders);
}
