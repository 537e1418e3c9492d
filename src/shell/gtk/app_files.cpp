/*
 * Serves the app's embedded files to a web view. serve_app_file wraps each request in a GTask
 * whose data carries the asset table, the URI and the answer. unpack resolves the answer on a task
 * thread, and answer then turns it into the WebKit response on the main context.
 */
#include "shell/gtk/app_files.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/bridge_script.hpp"

namespace zelvo::shell::gtk {

namespace {

// Built on the main thread, filled by unpack on a task thread and read by answer; the task's free
// function deletes it.
struct FileRequest {
  const config::EmbeddedAssets* assets;
  std::string uri;
  config::AssetAnswer answer;
};

// Writes only into the task data, which answer reads once the task has completed.
void unpack(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* file = static_cast<FileRequest*>(data);
  file->answer = config::resolve_asset_request(*file->assets, file->uri, kAppOrigin);
  g_task_return_boolean(task, TRUE);
}

void answer(GObject* source, GAsyncResult* result, gpointer) {
  auto* request = WEBKIT_URI_SCHEME_REQUEST(source);
  auto* file = static_cast<FileRequest*>(g_task_get_task_data(G_TASK(result)));
  // The body is moved to the heap and owned by the GBytes through its free function, so the
  // response reads it without a copy and the vector is deleted when the last reference to the
  // bytes goes.
  auto* body = new std::vector<std::uint8_t>(std::move(file->answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, file->answer.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, file->answer.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void serve_app_file(WebKitURISchemeRequest* request, const config::EmbeddedAssets& assets) {
  // The task keeps the request alive until it has been answered.
  GTask* task = g_task_new(request, nullptr, answer, nullptr);
  g_task_set_task_data(task,
                       new FileRequest{&assets, webkit_uri_scheme_request_get_uri(request), {}},
                       [](gpointer data) { delete static_cast<FileRequest*>(data); });
  g_task_run_in_thread(task, unpack);
  // Only this function's reference to the task is dropped; the running task keeps its own until
  // answer has run.
  g_object_unref(task);
}

}  // namespace zelvo::shell::gtk
