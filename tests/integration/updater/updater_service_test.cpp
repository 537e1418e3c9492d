/*
 * Integration tests that drive the updater's check and download_and_install against a FakeService,
 * which serves scripted replies over TLS under a test CA. The UpdaterService fixture writes an old
 * program into a temporary directory at SetUp and builds settings aimed at the fake service. offer
 * scripts a release record at this build's endpoint, and offered_release also scripts the bundle
 * reply and returns the checked Release. install feeds that Release to download_and_install and
 * collects every DownloadEvent. After each failure, expect_untouched checks that the old program
 * and its lone directory entry survived.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "common/update_bundles.hpp"
#include "config/build_settings.hpp"
#include "config/updater_settings.hpp"
#include "support/fake_service.hpp"
#include "updater/updater.hpp"

namespace zelvo::updater {
namespace {

using namespace std::chrono_literals;
using testing::BodyPiece;
using testing::FakeService;
using testing::MinisignKeys;
using testing::read_file;
using testing::Reply;
using testing::single_program_bundle;
using testing::TempDir;
using Kind = DownloadEvent::Kind;

constexpr std::string_view kBundlePath = "/releases/zelvo-bot-desktop-2.5.0.tar.gz";
constexpr std::string_view kOldProgram = "old program";

// The seed is fixed at 42, so every call with the same size returns the same bytes. Masking with
// 0xFF keeps only the low 8 bits of each draw.
std::string random_bytes(std::size_t size) {
  std::mt19937 generator(42);
  std::string bytes(size, '\0');
  for (char& byte : bytes)
    byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

class UpdaterService : public ::testing::Test {
 protected:
  // Mode 0755 makes the installed file executable. expect_untouched compares later contents
  // against kOldProgram.
  void SetUp() override { testing::write_file(executable_, kOldProgram, 0755); }

  // The endpoint as this build fills it in, on the fake service's origin.
  std::string endpoint_path() const {
    // The version passed here must equal settings().current_version, because the check test
    // expects the request target to end with it.
    return config::expand_release_endpoint(std::string(config::kReleaseEndpointPath),
                                           config::updater_target(), config::updater_arch(),
                                           "2.4.22");
  }

  // Each call builds fresh settings, so a test can copy them and change one field. Without
  // trusted_roots_pem holding the fake service's CA, the TLS connection fails, as
  // CheckFailuresAreErrors shows.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoint = service_.url(endpoint_path());
    s.public_key = keys_->public_key();
    s.current_version = "2.4.22";
    s.executable = executable_;
    s.trusted_roots_pem = service_.ca_pem();
    return s;
  }

  // The notes keep their leading and trailing spaces so that page_record can be shown to pass them
  // through unchanged. The url points at kBundlePath on the fake origin.
  std::string record(std::string_view version, std::string_view signature) const {
    json::Json r = json::Json::object();
    r["version"] = version;
    r["notes"] = "  Correções de estabilidade.  ";
    r["pub_date"] = "2026-12-01T10:00:00Z";
    r["url"] = service_.url(kBundlePath);
    r["signature"] = signature;
    return r.dump();
  }

  // Scripting the same route again replaces the earlier reply, so each loop iteration offers only
  // the version it names.
  void offer(std::string_view version, std::string_view signature) {
    service_.script("GET", endpoint_path(), {Reply::json(200, record(version, signature))});
  }

  // Offers 2.5.0 signed as given, serves `reply` as the bundle and checks.
  Release offered_release(std::string_view signature, Reply reply) {
    offer("2.5.0", signature);
    service_.script("GET", std::string(kBundlePath), {std::move(reply)});
    // EXPECT_TRUE is used rather than ASSERT because gtest's ASSERT macros need a void function.
    // The double dereference unwraps both the expected and the optional.
    auto release = check(settings());
    EXPECT_TRUE(release && *release);
    return **release;
  }

  // Keeps the install result together with every event the callback saw, in the order received.
  struct Outcome {
    std::expected<void, UpdateError> result;
    std::vector<DownloadEvent> events;
  };
  Outcome install(const Release& release, const UpdaterSettings& s) {
    Outcome out;
    out.result =
        download_and_install(s, release, [&](const DownloadEvent& e) { out.events.push_back(e); });
    return out;
  }
  Outcome install(const Release& release) { return install(release, settings()); }

  // After a failed install, the executable must still hold kOldProgram and the directory must hold
  // only that file, so no partial or temporary download is left behind.
  void expect_untouched(const char* what = "") {
    EXPECT_EQ(read_file(executable_), kOldProgram) << what;
    EXPECT_EQ(dir_.names(), std::set<std::string>{"zelvo-bot-desktop"}) << what;
  }

  // Only Progress events count; Started and Finished carry no chunk. For example, five Progress
  // events of 10'000 bytes each sum to 50'000.
  static std::uint64_t received(const std::vector<DownloadEvent>& events) {
    std::uint64_t total = 0;
    for (const auto& e : events) {
      if (e.kind == Kind::Progress) total += e.chunk_length;
    }
    return total;
  }

  // other_keys_ signs with a key the settings do not trust.
  const MinisignKeys* keys_ = &testing::signing_keys();
  const MinisignKeys* other_keys_ = &testing::other_signing_keys();
  FakeService service_;
  TempDir dir_;
  // This depends on member order: dir_ is declared above, so it is already built when this path is
  // formed from it.
  std::filesystem::path executable_ = dir_ / "zelvo-bot-desktop";
};

TEST_F(UpdaterService, NoUpdateUnlessTheOfferedVersionIsNewer) {
  const std::string signature = keys_->sign("x");
  // Each version is equal, older, a prerelease of the current version or the current version with
  // build metadata. Under semantic-version ordering none of them is newer, so each check yields an
  // empty optional.
  for (const char* version : {"2.4.22", "2.4.21", "1.9.99", "2.4.22-rc.1", "2.4.22+build.7"}) {
    offer(version, signature);
    const auto result = check(settings());
    ASSERT_TRUE(result) << version << ": " << describe(result.error());
    EXPECT_FALSE(*result) << version;
  }
  // A 204 with no body also means no update, and none of these checks may fetch the bundle.
  service_.script("GET", endpoint_path(), {Reply::text(204, "")});
  const auto none = check(settings());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(service_.requests_to(kBundlePath).empty());

  // 2.4.23-rc.1 counts as newer because its patch number exceeds 22, even though it is a
  // prerelease.
  for (const char* version : {"2.4.23-rc.1", "2.5.0", "10.0.0"}) {
    offer(version, signature);
    const auto result = check(settings());
    ASSERT_TRUE(result && *result) << version;
    EXPECT_EQ((*result)->version, version);
  }
}

TEST_F(UpdaterService, CheckAsksThisBuildsEndpointAndAnswersThePageRecord) {
  const std::string signature = keys_->sign("x");
  offer("2.5.0", signature);
  const auto result = check(settings());
  ASSERT_TRUE(result && *result);
  // page_record(3) puts rid 3 first and copies the notes verbatim, spaces included.
  EXPECT_EQ(json::to_text((*result)->page_record(3)),
            R"({"rid":3,"currentVersion":"2.4.22","version":"2.5.0",)"
            R"("date":"2026-12-01T10:00:00Z","body":"  Correções de estabilidade.  "})");
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The target is kReleaseEndpointPath expanded with this build's target, its arch and the current
  // version.
  EXPECT_EQ(requests[0].target, "/api/desktop/releases/v1/" +
                                    std::string(config::updater_target()) + "/" +
                                    std::string(config::updater_arch()) + "/2.4.22");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "VexaDesktop/" + std::string(config::kVersion));
}

TEST_F(UpdaterService, CheckFailuresAreErrors) {
  // The signature is never checked at this stage, so any signed text will do.
  const std::string good = record("2.5.0", keys_->sign("x"));
  Reply cut = Reply::json(200, good);
  // The service sends half the record and then closes the connection.
  cut.cut_after = good.size() / 2;
  Reply stalled = Reply::json(200, good);
  stalled.delay_before_status = 60s;  // answered only when the service stops
  struct Case {
    const char* what;
    Reply reply;
    UpdateError expected;
  };
  const Case cases[] = {
      {"server error", Reply::json(500, "{}"), UpdateError::UnexpectedStatus},
      {"not found", Reply::json(404, "{}"), UpdateError::UnexpectedStatus},
      {"redirect, not followed", Reply::redirect(302, service_.url("/elsewhere")),
       UpdateError::UnexpectedStatus},
      {"record too long", Reply::json(200, record("2.5.0", std::string(kReleaseRecordCap, 'x'))),
       UpdateError::InvalidRelease},
      {"record breaks its rules", Reply::json(200, R"({"version":"2.5.0"})"),
       UpdateError::InvalidRelease},
      {"record cut midway", cut, UpdateError::RequestFailed},
      {"stalled past the time-out", stalled, UpdateError::RequestFailed},
  };
  for (const auto& c : cases) {
    service_.script("GET", endpoint_path(), {c.reply});
    auto s = settings();
    s.check_timeout = 3s;  // one a loaded machine meets for the answers that do come
    const auto started = std::chrono::steady_clock::now();
    const auto result = check(s);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.expected) << c.what;
    // Finishing under 60 s shows that the 3 s time-out ended the stalled case, not the service
    // shutting down.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << c.what;
  }

  auto untrusting = settings();
  untrusting.trusted_roots_pem.reset();  // the compiled-in roots do not know the test CA
  // With no roots of its own, the check falls back to the compiled-in roots.
  EXPECT_EQ(check(untrusting).error(), UpdateError::RequestFailed);
  auto bad_version = settings();
  // A version with no patch part is rejected as a Settings error.
  bad_version.current_version = "2.4";
  EXPECT_EQ(check(bad_version).error(), UpdateError::Settings);
}

TEST_F(UpdaterService, ASignedBundleIsInstalledWithProgress) {
  const std::string program = random_bytes(300'000);
  const std::string bundle = single_program_bundle(program);
  const Release release = offered_release(keys_->sign(bundle), Reply::text(200, bundle));
  const auto outcome = install(release);
  ASSERT_TRUE(outcome.result) << describe(outcome.result.error());
  EXPECT_EQ(read_file(executable_), program);
  EXPECT_EQ(dir_.names(), std::set<std::string>{"zelvo-bot-desktop"});

  // At least three events means Started, at least one Progress and Finished.
  ASSERT_GE(outcome.events.size(), 3u);
  EXPECT_EQ(outcome.events.front().kind, Kind::Started);
  // Reply::text announces a Content-Length, so Started reports the full bundle size.
  EXPECT_EQ(outcome.events.front().content_length, bundle.size());
  EXPECT_EQ(outcome.events.back().kind, Kind::Finished);
  EXPECT_EQ(received(outcome.events), bundle.size());
  const auto bundle_requests = service_.requests_to(kBundlePath);
  ASSERT_EQ(bundle_requests.size(), 1u);
  EXPECT_EQ(bundle_requests[0].header("Accept"), "application/octet-stream");
}

TEST_F(UpdaterService, ALegacySignedBundleArrivingInPiecesWithoutALengthIsInstalled) {
  const std::string program = random_bytes(50'000);
  const std::string bundle = single_program_bundle(program);
  std::vector<BodyPiece> pieces;
  // The bundle goes out as 10'000-byte pieces, each sent after a 1 ms pause, with no length
  // announced.
  for (std::size_t at = 0; at < bundle.size(); at += 10'000)
    pieces.push_back({1ms, bundle.substr(at, 10'000)});
  const Release release = offered_release(
      keys_->sign(bundle, true), Reply::streamed(std::move(pieces), "application/octet-stream"));
  const auto outcome = install(release);
  ASSERT_TRUE(outcome.result) << describe(outcome.result.error());
  EXPECT_EQ(read_file(executable_), program);
  ASSERT_FALSE(outcome.events.empty());
  // When no length is announced, Started reports contentLength as null.
  EXPECT_EQ(json::to_text(outcome.events.front().body()),
            R"({"event":"Started","data":{"contentLength":null}})");
  EXPECT_EQ(received(outcome.events), bundle.size());
  // Several pieces give several Progress events, so more than three events arrive in all.
  EXPECT_GT(outcome.events.size(), 3u);
}

TEST_F(UpdaterService, BundlesThatFailVerificationAreNeverInstalled) {
  const std::string bundle = single_program_bundle(random_bytes(20'000));
  const std::string signature = keys_->sign(bundle);
  std::string altered = bundle;
  // Flips the low bit of the middle byte and leaves the signature as it was.
  altered[altered.size() / 2] ^= 0x01;
  std::string comment_changed = signature;
  // The count 11 is the length of "timestamp:1". Only the first occurrence, in the trusted
  // comment, is changed.
  comment_changed.replace(comment_changed.find("timestamp:1"), 11, "timestamp:2");
  struct Case {
    const char* what;
    std::string signature;
    std::string served;
  };
  const Case cases[] = {
      {"one byte of the bundle", signature, altered},
      {"one byte of the trusted comment", comment_changed, bundle},
      {"another key", other_keys_->sign(bundle), bundle},
      {"another bundle's signature", keys_->sign(bundle + "x"), bundle},
  };
  for (const auto& c : cases) {
    const Release release = offered_release(c.signature, Reply::text(200, c.served));
    const auto outcome = install(release);
    ASSERT_FALSE(outcome.result) << c.what;
    EXPECT_EQ(outcome.result.error(), UpdateError::SignatureInvalid) << c.what;
    expect_untouched(c.what);
  }
}

TEST_F(UpdaterService, BrokenDownloadsLeaveTheInstalledProgramIntact) {
  const std::string bundle = single_program_bundle(random_bytes(200'000));
  const std::string signature = keys_->sign(bundle);
  Reply cut = Reply::text(200, bundle);
  cut.cut_after = bundle.size() / 2;
  // The first 50'000-byte piece arrives whole; the cut at 60'000 then stops the second piece after
  // 10'000 bytes.
  Reply cut_chunked = Reply::streamed(
      {{0ms, bundle.substr(0, 50'000)}, {0ms, bundle.substr(50'000)}}, "application/octet-stream");
  cut_chunked.cut_after = 60'000;
  // The rest comes only when the service stops: only the time limit can end that download.
  Reply stalled = Reply::streamed({{0ms, bundle.substr(0, 1000)}, {60s, bundle.substr(1000)}},
                                  "application/octet-stream");
  struct Case {
    const char* what;
    Reply reply;
    UpdateError expected;
  };
  const Case cases[] = {
      {"cut midway", cut, UpdateError::IncompleteDownload},
      {"cut midway without a length", cut_chunked, UpdateError::IncompleteDownload},
      {"stalled past the time-out", stalled, UpdateError::IncompleteDownload},
      {"not found", Reply::text(404, "gone"), UpdateError::UnexpectedStatus},
      {"redirected", Reply::redirect(302, service_.url("/other.tar.gz")),
       UpdateError::UnexpectedStatus},
  };
  for (const auto& c : cases) {
    // offered_release scripts both the record and the bundle again in each iteration, so every
    // case gets its own reply.
    const Release release = offered_release(signature, c.reply);
    auto s = settings();
    // A limit a loaded machine meets for connecting and the first bytes.
    s.download_timeout = 3s;
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = install(release, s);
    ASSERT_FALSE(outcome.result) << c.what;
    EXPECT_EQ(outcome.result.error(), c.expected) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << c.what;
    // A failed download must never end with a Finished event.
    EXPECT_TRUE(outcome.events.empty() || outcome.events.back().kind != Kind::Finished) << c.what;
    expect_untouched(c.what);
  }
}

TEST_F(UpdaterService, DownloadsOverTheirLengthOrTheCeilingAreRefused) {
  const std::string bundle = single_program_bundle(random_bytes(100'000));
  const std::string signature = keys_->sign(bundle);
  auto small_ceiling = settings();
  // Sets the ceiling one byte below the bundle size.
  small_ceiling.max_bundle_bytes = bundle.size() - 1;

  // Announced over the ceiling: refused before the body is read.
  {
    const auto outcome =
        install(offered_release(signature, Reply::text(200, bundle)), small_ceiling);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), UpdateError::BundleTooLarge);
    // The refusal comes from the announced length, before any event is sent.
    EXPECT_TRUE(outcome.events.empty());
    expect_untouched("announced over the ceiling");
  }
  // No length announced; the stream passes the ceiling.
  {
    const Release release = offered_release(
        signature, Reply::streamed({{0ms, bundle.substr(0, 60'000)}, {0ms, bundle.substr(60'000)}},
                                   "application/octet-stream"));
    const auto outcome = install(release, small_ceiling);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), UpdateError::BundleTooLarge);
    // Bytes past the ceiling are never reported as progress.
    EXPECT_LE(received(outcome.events), small_ceiling.max_bundle_bytes);
    expect_untouched("streamed over the ceiling");
  }
  // More bytes than the announced length: only the announced length is taken, which the
  // signature then does not cover.
  {
    // Because Content-Length is set here, the service sends the whole body unchanged, and the
    // client stops at the announced length.
    Reply longer;
    longer.headers = {{"Content-Type", "application/octet-stream"},
                      {"Content-Length", std::to_string(bundle.size() - 100)}};
    longer.body = bundle;
    const auto outcome = install(offered_release(signature, longer));
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), UpdateError::SignatureInvalid);
    EXPECT_LE(received(outcome.events), bundle.size() - 100);
    expect_untouched("longer than announced");
  }
}

TEST_F(UpdaterService, NothingIsDownloadedForAnUnusableInstallation) {
  // The installer refuses on settings alone, so the bundle's content does not matter.
  const std::string bundle = single_program_bundle("new");
  const Release release = offered_release(keys_->sign(bundle), Reply::text(200, bundle));
  auto missing = settings();
  missing.executable = dir_ / "not-installed";
  EXPECT_EQ(install(release, missing).result.error(), UpdateError::Settings);
  auto bad_key = settings();
  bad_key.public_key = "not a key";
  EXPECT_EQ(install(release, bad_key).result.error(), UpdateError::Settings);
  // Neither settings failure may lead to a request for the bundle.
  EXPECT_TRUE(service_.requests_to(kBundlePath).empty());
  expect_untouched();
}

// The old program updates itself over TLS, then restarts into the new one, which prints its
// version.
TEST_F(UpdaterService, TheProgramRestartsIntoTheInstalledVersion) {
  const std::string old_probe = read_file(UPDATER_PROBE_OLD);
  const std::string new_probe = read_file(UPDATER_PROBE_NEW);
  ASSERT_FALSE(old_probe.empty());
  // Puts the old probe in place of the installed file, so the program under test updates itself.
  testing::write_file(executable_, old_probe, 0755);
  const std::string bundle = single_program_bundle(new_probe);
  // The returned Release is discarded: this call is here to script the routes and confirm that
  // 2.5.0 is offered.
  offered_release(keys_->sign(bundle), Reply::text(200, bundle));
  TempDir elsewhere;
  // The CA goes into a separate temporary directory so that dir_ keeps exactly one file.
  testing::write_file(elsewhere / "ca.pem", service_.ca_pem());

  // 2>&1 captures the probe's error messages in output as well, so a failure shows why.
  const std::string command = testing::shell_quote(executable_.string()) + " --update " +
                              testing::shell_quote(service_.url(endpoint_path())) + " " +
                              testing::shell_quote((elsewhere / "ca.pem").string()) + " " +
                              testing::shell_quote(keys_->public_key()) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
    output += buffer;
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // The probe prints a restart line and exits 4 only when restart returns. Output holding just the
  // new version line shows the process was replaced by the installed file.
  EXPECT_EQ(output, "zelvo-probe 9.9.9\n");
  EXPECT_EQ(read_file(executable_), new_probe);
  EXPECT_EQ(dir_.names(), std::set<std::string>{"zelvo-bot-desktop"});
}

}  // namespace
}  // namespace zelvo::updater
