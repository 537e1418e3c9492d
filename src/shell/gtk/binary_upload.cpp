/*
 * Handles the page's upload endpoint for binary call arguments and lets calls claim what was
 * uploaded. handle accepts requests only from the main window's page on the app origin: a POST
 * with ?size=N opens a reference, a POST to /reference appends bytes to it, and a DELETE drops it.
 * watch drops a window's references whenever its page starts or commits a load, or its view is
 * destroyed. schedule_expiry keeps one timer running to the table's next deadline, and claim moves
 * the bytes a call lists into the invocation.
 */
#include "shell/gtk/binary_upload.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gtk/bridge_script.hpp"

namespace zelvo::shell::gtk {

namespace {

using Clock = BinaryArgumentTable::Clock;

constexpr std::string_view kUploadPath = "/__zelvo/bytes";

// Answers with a status and a plain-text body, empty unless given; the reference made by open
// travels back in this body.
void answer(WebKitURISchemeRequest* request, guint status, std::string_view text = {}) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Reads the request's body into the table's buffer, piece by piece, never past what it is given.
BinaryArgumentTable::Reader body_reader(GInputStream* body) {
  return [body](std::span<std::uint8_t> room) -> std::optional<std::size_t> {
    // A request without a body reads as empty: zero bytes.
    if (!body) return 0;
    gsize got = 0;
    GError* error = nullptr;
    // read_all fills the room until it is full or the stream ends, so fewer bytes than room.size()
    // means the body ended; a read error gives nullopt.
    if (!g_input_stream_read_all(body, room.data(), room.size(), &got, nullptr, &error)) {
      g_clear_error(&error);
      return std::nullopt;
    }
    return got;
  };
}

// Accepts only ?size= followed by decimal digits up to the end: "?size=12" gives 12, while
// "?size=12&x", "?size=", "?size=-1" or a value beyond size_t's range give nullopt.
std::optional<std::size_t> size_query(std::string_view query) {
  constexpr std::string_view kSize = "?size=";
  if (!query.starts_with(kSize)) return std::nullopt;
  query.remove_prefix(kSize.size());
  std::size_t size = 0;
  const auto [end, error] = std::from_chars(query.data(), query.data() + query.size(), size);
  if (error != std::errc() || end != query.data() + query.size()) return std::nullopt;
  return size;
}

std::string refusal(const Invocation& call) {
  return "invalid args for command " + call.command +
         ": bytes sent for the call are gone (taken by an earlier call, expired, or not sent by "
         "this window's page)";
}

}  // namespace

bool BinaryUploads::handle(WebKitURISchemeRequest* request) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kAppOrigin) + std::string(kUploadPath);
  if (!uri.starts_with(prefix)) return false;
  const std::string_view rest = uri.substr(prefix.size());
  // A longer path that only shares the prefix, such as /__zelvo/bytesX, is left to other handlers;
  // only an empty rest, a query or a /reference is handled here.
  if (!rest.empty() && rest.front() != '?' && rest.front() != '/') return false;

  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const auto window = views_.find(view);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  const std::string app_root = std::string(kAppOrigin) + "/";
  // Only a watched view labelled as the main window, whose page is on the app origin, may use the
  // endpoint; anything else gets 403 but still counts as handled.
  if (window == views_.end() || window->second != kMainLabel || !page ||
      !std::string_view(page).starts_with(app_root)) {
    answer(request, 403);
    return true;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view verb = method ? method : "";
  const Clock::time_point now = Clock::now();
  // A DELETE gives 200 when the reference was dropped and 404 otherwise; any method other than
  // DELETE with a reference or POST gets 405.
  if (verb == "DELETE" && rest.starts_with('/')) {
    answer(request, table_.drop(window->second, rest.substr(1), now) ? 200 : 404);
    return true;
  }
  if (verb != "POST") {
    answer(request, 405);
    return true;
  }

  // The body is fetched only for a POST and released once the request has been answered.
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  const auto reader = body_reader(body);
  if (rest.starts_with('/')) {
    const bool added = table_.append(window->second, rest.substr(1), reader, now).has_value();
    answer(request, added ? 200 : 404);
  } else if (const auto size = size_query(rest)) {
    const auto reference = table_.open(window->second, *size, reader, now);
    if (reference) {
      answer(request, 200, *reference);
      // A new reference may carry the table's earliest deadline, so an expiry timer is started if
      // none is running.
      schedule_expiry();
    } else {
      // A window holding all the references it may is refused as too large a message.
      answer(request, reference.error() == BinaryArgumentTable::Refusal::Full ? 413 : 400);
    }
  } else {
    answer(request, 400);
  }
  if (body) g_object_unref(body);
  return true;
}

void BinaryUploads::watch(WebKitWebView* view, const std::string& label) {
  views_[view] = label;
  // The page that sent the bytes is going or gone once another one starts or commits.
  g_signal_connect(
      view, "load-changed",
      G_CALLBACK(+[](WebKitWebView* changed, WebKitLoadEvent event, BinaryUploads* self) {
        // Only the window's references are dropped; the view stays mapped to its label for the
        // next page.
        if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED)
          self->forget_view(changed, false);
      }),
      this);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](WebKitWebView* gone, BinaryUploads* self) {
                     self->forget_view(gone, true);
                   }),
                   this);
}

void BinaryUploads::forget_view(WebKitWebView* view, bool destroyed) {
  const auto window = views_.find(view);
  if (window == views_.end()) return;
  table_.drop_window(window->second);
  if (destroyed) views_.erase(window);
}

void BinaryUploads::schedule_expiry() {
  // At most one timer runs at a time; expire drops what has expired and returns the next deadline,
  // if there is one.
  if (expiry_timer_ != 0) return;
  const auto next = table_.expire(Clock::now());
  if (!next) return;
  // Rounded up so the timer never fires before the deadline: 1.2 ms away waits 2 ms, and a
  // deadline already past waits 0.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
  expiry_timer_ = g_timeout_add(
      static_cast<guint>(std::max<std::int64_t>(wait.count(), 0)),
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<BinaryUploads*>(data);
        // The id is cleared first so the call below can start the next timer; returning
        // G_SOURCE_REMOVE ends this one.
        self->expiry_timer_ = 0;
        self->schedule_expiry();
        return G_SOURCE_REMOVE;
      },
      this);
}

bool BinaryUploads::claim(JSCValue* message, Invocation& call) {
  g_autoptr(JSCValue) listed = jsc_value_object_get_property(message, "bytes");
  // A message that lists no bytes needs no claim and goes ahead.
  if (jsc_value_is_undefined(listed)) return true;
  if (!jsc_value_is_array(listed)) {
    call.reply.reject(refusal(call));
    return false;
  }
  g_autoptr(JSCValue) length = jsc_value_object_get_property(listed, "length");
  const std::int32_t count = jsc_value_to_int32(length);
  // No window holds more references than that, and the list's length is the page's word.
  if (count > static_cast<std::int32_t>(BinaryArgumentTable::kWindowReferences)) {
    call.reply.reject(refusal(call));
    return false;
  }
  const Clock::time_point now = Clock::now();
  // Every listed reference is taken even after one is missing: a refused call frees its room.
  bool all_taken = true;
  for (std::int32_t i = 0; i < count; ++i) {
    g_autoptr(JSCValue) item =
        jsc_value_object_get_property_at_index(listed, static_cast<guint>(i));
    std::optional<std::vector<std::uint8_t>> bytes;
    g_autofree char* reference = nullptr;
    // An item that is not a string counts as missing.
    if (jsc_value_is_string(item)) {
      reference = jsc_value_to_string(item);
      bytes = table_.take(call.caller, reference, now);
    }
    if (!bytes) {
      all_taken = false;
    } else if (all_taken) {
      call.binary.push_back({reference, std::move(*bytes)});
    }
  }
  // false tells the caller the call has already been rejected and must go no further.
  if (!all_taken) call.reply.reject(refusal(call));
  return all_taken;
}

}  // namespace zelvo::shell::gtk
