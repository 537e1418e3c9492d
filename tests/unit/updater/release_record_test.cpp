/*
 * Tests read_release, which reads a JSON release record and checks it against the running version,
 * together with the page record it builds. It also tests the bodies of download events, the error
 * sentences, the built-in updater settings and restart's failure path. good_record builds a valid
 * record, and each refusal case changes or removes exactly one member of it. The signature member
 * only has to have the layout of a signature file, because these tests never verify it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/json_record.hpp"
#include "base/json_writer.hpp"
#include "config/updater_settings.hpp"
#include "updater/updater_internal.hpp"

namespace zelvo::updater {
namespace {

// A well-formed signature file; these tests only read it.
constexpr std::string_view kSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUQrd9Cj/mK86n7WHqIqy6a9mLK8+iGyY/oJ/"
    "Eau6vUTi7cYxGFYGKFd8Yi17eHNnAQ11qzi66h8EqXSE42BbIEatWfn95Z3PQM=\n"
    "trusted comment: tc here\n"
    "tzBPXdoQPSDnR4LnTxakBkH2qUHrGhsCZzeVRvyl0LzbySTSVXaxN9MKIA9GQUrHPYa4EfFKUcvEmYGpaWiUDw==\n";

json::Json good_record() {
  json::Json record = json::Json::object();
  record["version"] = "2.5.0";
  record["notes"] = "Correções";
  record["pub_date"] = "2026-12-01T10:00:00Z";
  record["url"] = "https://downloads.example/zelvo-2.5.0.tar.gz";
  record["signature"] = kSignature;
  return record;
}

TEST(ReleaseRecord, AWellFormedRecordIsRead) {
  // The second argument is the running version, which the page record echoes as currentVersion.
  const auto release = read_release(good_record().dump(), "2.4.22");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version, "2.5.0");
  EXPECT_EQ(release->body, "Correções");
  EXPECT_EQ(release->date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(release->url, "https://downloads.example/zelvo-2.5.0.tar.gz");
  EXPECT_EQ(release->signature, kSignature);
  // The page record leads with the rid it is given; notes become body and pub_date becomes date,
  // while url and signature are left out.
  EXPECT_EQ(json::to_text(release->page_record(7)),
            R"({"rid":7,"currentVersion":"2.4.22","version":"2.5.0",)"
            R"("date":"2026-12-01T10:00:00Z","body":"Correções"})");

  json::Json minimal = good_record();
  minimal.erase("notes");
  minimal["pub_date"] = nullptr;
  // A missing notes member and a null pub_date both come out as null, and unknown members do not
  // cause a refusal.
  minimal["extra"] = {1, 2};  // undeclared members are ignored
  const auto bare = read_release(minimal.dump(), "2.4.22");
  ASSERT_TRUE(bare);
  EXPECT_EQ(json::to_text(bare->page_record(1)),
            R"({"rid":1,"currentVersion":"2.4.22","version":"2.5.0","date":null,"body":null})");
}

TEST(ReleaseRecord, RecordsThatBreakTheirRulesAreRefused) {
  struct Case {
    const char* what;
    std::string text;
  };
  // A discarded Json value means "remove the member"; any other value replaces it.
  auto changed = [](const char* member, json::Json value) {
    json::Json record = good_record();
    if (value.is_discarded()) {
      record.erase(member);
    } else {
      record[member] = std::move(value);
    }
    return record.dump();
  };
  const json::Json missing(json::Json::value_t::discarded);
  const std::string good = good_record().dump();
  const Case cases[] = {
      {"not JSON", "{"},
      {"not an object", "[1]"},
      {"member twice", R"({"version":"2.5.0",)" + good.substr(1)},
      {"trailing text", good + "x"},
      {"no version", changed("version", missing)},
      {"version with a v", changed("version", "v2.5.0")},
      {"version not semantic", changed("version", "2.5")},
      {"version a number", changed("version", 2.5)},
      {"no url", changed("url", missing)},
      {"http url", changed("url", "http://downloads.example/b.tar.gz")},
      {"relative url", changed("url", "/b.tar.gz")},
      {"no signature", changed("signature", missing)},
      {"signature not a signature file", changed("signature", "RUQ=")},
      {"signature in Base64 as a whole", changed("signature", "dW50cnVzdGVkIGNvbW1lbnQ6")},
      {"date too long", changed("pub_date", std::string(65, '1'))},
      {"notes not text", changed("notes", json::Json::array())},
  };
  for (const auto& c : cases) {
    // Every refusal, whether a JSON syntax error or a broken member rule, maps to the same
    // InvalidRelease error.
    const auto release = read_release(c.text, "2.4.22");
    ASSERT_FALSE(release) << c.what;
    EXPECT_EQ(release.error(), UpdateError::InvalidRelease) << c.what;
  }
}

TEST(DownloadEvents, BodiesAreWhatThePageReads) {
  using Kind = DownloadEvent::Kind;
  // Started carries the second field as contentLength, which becomes null when it is nullopt;
  // Progress carries the third as chunkLength; Finished has no data member.
  EXPECT_EQ(json::to_text(DownloadEvent{Kind::Started, 1234, 0}.body()),
            R"({"event":"Started","data":{"contentLength":1234}})");
  EXPECT_EQ(json::to_text(DownloadEvent{Kind::Started, std::nullopt, 0}.body()),
            R"({"event":"Started","data":{"contentLength":null}})");
  EXPECT_EQ(json::to_text(DownloadEvent{Kind::Progress, std::nullopt, 16384}.body()),
            R"({"event":"Progress","data":{"chunkLength":16384}})");
  EXPECT_EQ(json::to_text(DownloadEvent{Kind::Finished, std::nullopt, 0}.body()),
            R"({"event":"Finished"})");
}

TEST(UpdateErrors, EachHasItsOwnSentence) {
  std::set<std::string> sentences;
  // The loop assumes the error values run from 0 to RestartFailed with no gaps; a set the same
  // size as that count proves that every sentence is different.
  for (int e = 0; e <= static_cast<int>(UpdateError::RestartFailed); ++e) {
    const std::string text = describe(static_cast<UpdateError>(e));
    EXPECT_FALSE(text.empty());
    sentences.insert(text);
  }
  EXPECT_EQ(sentences.size(), static_cast<std::size_t>(UpdateError::RestartFailed) + 1);
}

TEST(UpdaterSettings, BuiltInNamesThisBuildAndTheRunningProgram) {
  const auto settings = UpdaterSettings::built_in();
  EXPECT_TRUE(settings.endpoint.starts_with("https://")) << settings.endpoint;
  EXPECT_EQ(settings.endpoint.find("{{"), std::string::npos) << settings.endpoint;
  // The endpoint must end with the current version and have no "{{" placeholder left in it.
  EXPECT_TRUE(settings.endpoint.ends_with("/" + settings.current_version));
  EXPECT_TRUE(config::parse_minisign_public_key(settings.public_key));
  // The executable must be the running test binary itself, reached through /proc/self/exe.
  EXPECT_TRUE(std::filesystem::equivalent(settings.executable, "/proc/self/exe"));
  EXPECT_EQ(installed_executable(), settings.executable);
}

// restart returns only when exec fails; /dev/null exists but cannot be run, so it fails just as a
// missing path does.
TEST(Restart, ReturnsOnlyWhenTheExecFailed) {
  const std::string args[] = {"--version"};
  EXPECT_EQ(restart("/nonexistent/zelvo-bot-desktop", args), UpdateError::RestartFailed);
  EXPECT_EQ(restart("/dev/null", {}), UpdateError::RestartFailed);
}

}  // namespace
}  // namespace zelvo::updater
