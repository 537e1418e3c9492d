// The loopback service the GUI tests point the application at: the v2 authorization and token
// endpoints of the fake service, on the port and with the certificate the test build was
// compiled against. Prints "ready" once it serves; ends when its standard input closes.
//
// Test hooks: GET /__test/link answers the callback link of the latest login, as the browser
// would hand it back after approval; GET /__test/requests answers every request received (the
// hooks' own aside), bodies in base64url.
//
// With a third argument "chat": approval by polling after one pending answer, a first grant
// short of the full scopes (the page renews it), the chat stream, the completion endpoint and
// the media upload. A message containing "[corte]" has its stream cut and its completion
// failed.
//
// Release endpoint of this build: 204 until a test posts a release record to
// /__test/release-record; the bundle it names is served from GET /__test/release-bundle once
// posted to it. After POST /__test/hold-releases its requests are held unanswered until POST
// /__test/let-go; GET /__test/held answers how many are held now.
//
// Scripting for the other v2 routes: POST /__test/route {method, target, status, body, then?}
// answers that route with `body`, or with `then` after the first time when given; POST
// /__test/scopes sets the scopes later renewals grant; POST
// /__test/pending-polls with a count as its body has that many further approval polls answered
// 202, so a test can have its sign-in completed by the browser's link alone.

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/fake_quorvane.hpp"
#include "config/updater_settings.hpp"
#include "support/fake_service.hpp"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using namespace zelvo::testing;

void serve_chat(FakeService& service, FakeQuorvane& quorvane) {
  using Json = nlohmann::ordered_json;
  quorvane.polls_before_approval = 1;
  quorvane.scopes = {"desktop:bootstrap", "desktop:chat:write", "desktop:agent:full",
                     "desktop:media:write"};
  // Runs under the fake's lock: the first grant is the approval's.
  quorvane.edit_grant = [grants = 0](Json& answer) mutable {
    if (grants++ == 0) answer["scopes"] = {"desktop:bootstrap", "desktop:chat:write"};
  };
  service.route("POST", "/api/desktop/v2/chat/stream", [&service](const RecordedRequest& r) {
    const Json body = Json::parse(r.body, nullptr, false);
    const std::string id = body.is_object() ? body.value("clientMessageId", "") : "";
    const std::string content = body.is_object() ? body.value("content", "") : "";
    const auto event = [](const Json& value) { return "data: " + value.dump() + "\n\n"; };
    const std::string completion = "/api/desktop/v2/chat/completion?clientMessageId=" + id;
    if (content.find("[corte]") != std::string::npos) {
      service.script("GET", completion, {Reply::json(200, R"({"status":"failed"})")});
      Reply cut = Reply::text(200,
                              event({{"type", "chunk"}, {"content", "Começando a resp"}}) +
                                  event({{"type", "done"}, {"clientMessageId", id}}),
                              "text/event-stream");
      cut.cut_after = 20;
      return cut;
    }
    const std::string reply = "Resposta do serviço: " + content;
    return Reply::text(200,
                       event({{"type", "chunk"}, {"content", reply}}) +
                           event({{"type", "done"}, {"clientMessageId", id}}),
                       "text/event-stream");
  });
  service.route("POST", "/api/desktop/v2/media/upload",
                [](const RecordedRequest& r) { return stored_asset(r); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string_view(argv[3]) == "chat")) {
    std::cerr << "usage: gui_fake_service PORT TLS_DIR [chat]\n";
    return 2;
  }
  const std::string dir = argv[2];
  FakeServiceOptions options;
  options.port = std::stoi(argv[1]);
  options.fixed_tls =
      FixedTls{read_file((dir + "/ca.pem").c_str()), read_file((dir + "/server.pem").c_str()),
               read_file((dir + "/server.key").c_str())};
  FakeService service(options);
  FakeQuorvane quorvane(service);
  quorvane.scopes = {"desktop:bootstrap", "desktop:chat:write", "desktop:agent:full"};
  service.route("GET", "/__test/link", [&quorvane](const RecordedRequest&) {
    if (!quorvane.authorization()) return Reply::text(404, "no login yet");
    return Reply::text(200, quorvane.link());
  });
  std::mutex release_mutex;
  std::string release_record;
  std::string release_bundle;
  const std::string endpoint = zelvo::config::release_endpoint_for_this_build();
  const std::string release_path = endpoint.substr(service.origin().size());
  std::condition_variable let_go;
  bool holding = false;
  int held = 0;
  service.route("GET", release_path, [&](const RecordedRequest&) {
    std::unique_lock hold(release_mutex);
    if (holding) {
      ++held;
      let_go.wait(hold, [&] { return !holding; });
      --held;
    }
    if (release_record.empty()) return Reply::text(204, "");
    return Reply::json(200, release_record);
  });
  const auto hold_releases = [&](bool hold_them) {
    {
      std::lock_guard hold(release_mutex);
      holding = hold_them;
    }
    let_go.notify_all();
    return Reply::text(200, "ok");
  };
  service.route("POST", "/__test/hold-releases",
                [&](const RecordedRequest&) { return hold_releases(true); });
  service.route("POST", "/__test/let-go",
                [&](const RecordedRequest&) { return hold_releases(false); });
  service.route("GET", "/__test/held", [&](const RecordedRequest&) {
    std::lock_guard hold(release_mutex);
    return Reply::text(200, std::to_string(held));
  });
  service.route("POST", "/__test/release-record", [&](const RecordedRequest& request) {
    std::lock_guard hold(release_mutex);
    release_record = request.body;
    return Reply::text(200, "ok");
  });
  service.route("POST", "/__test/release-bundle", [&](const RecordedRequest& request) {
    std::lock_guard hold(release_mutex);
    release_bundle = request.body;
    return Reply::text(200, "ok");
  });
  service.route("GET", "/__test/release-bundle", [&](const RecordedRequest&) {
    std::lock_guard hold(release_mutex);
    return Reply::text(200, release_bundle, "application/gzip");
  });
  service.route("POST", "/__test/route", [&service](const RecordedRequest& request) {
    const auto scripted = nlohmann::json::parse(request.body);
    const int status = scripted.at("status").get<int>();
    const std::string first = scripted.at("body").dump();
    const std::string then = scripted.contains("then") ? scripted.at("then").dump() : first;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    service.route(scripted.at("method").get<std::string>(),
                  scripted.at("target").get<std::string>(),
                  [status, first, then, answered](const RecordedRequest&) {
                    return Reply::json(status, answered->exchange(true) ? then : first);
                  });
    return Reply::text(200, "ok");
  });
  service.route("GET", "/__test/requests", [&service](const RecordedRequest&) {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& r : service.requests()) {
      if (r.target.starts_with("/__test/")) continue;
      nlohmann::json headers = nlohmann::json::object();
      for (const auto& [name, value] : r.headers)
        headers[name] = value;
      all.push_back(
          {{"method", r.method},
           {"target", r.target},
           {"headers", headers},
           {"body", zelvo::base64::encode_url(
                        {reinterpret_cast<const std::uint8_t*>(r.body.data()), r.body.size()})}});
    }
    return Reply::json(200, all.dump());
  });
  service.route("POST", "/__test/pending-polls", [&quorvane](const RecordedRequest& request) {
    quorvane.set_polls_before_approval(std::stoi(request.body));
    return Reply::text(200, "ok");
  });
  service.route("POST", "/__test/scopes", [&quorvane](const RecordedRequest& request) {
    quorvane.scopes = nlohmann::json::parse(request.body).get<std::vector<std::string>>();
    return Reply::text(200, "ok");
  });
  if (argc == 4) serve_chat(service, quorvane);
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  hold_releases(false);  // the service waits for its handlers on the way out
  return 0;
}
