/*
 * Downloads a release bundle into memory, checks its minisign signature, hands it to
 * install_bundle, and can restart the process into a given executable. fetch_bundle shares a
 * Download record with two callbacks that client.perform invokes: on_headers records the announced
 * length and may refuse early, and on_body appends pieces under both caps. The record is read
 * after perform returns to choose the error. download_and_install checks the key, the signature
 * and the install location before fetching any bytes, and verifies the bundle before anything is
 * written.
 */
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include "base/byte_view.hpp"
#include "base/try.hpp"
#include "config/updater_settings.hpp"
#include "updater/minisign.hpp"
#include "updater/updater_internal.hpp"

namespace zelvo::updater {
namespace {

namespace http = platform::http;

// ASCII case-insensitive comparison of header names. ranges::equal also requires equal lengths,
// and the cast to unsigned char keeps tolower defined for bytes above 127.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// A Content-Length of digits only; anything else counts as no announced length.
std::optional<std::uint64_t> announced_length(const std::vector<http::Header>& headers) {
  // Only the first Content-Length header decides. Values such as "12a", "+12" or one beyond the
  // uint64 range all give no length.
  for (const auto& header : headers) {
    if (!same_name(header.name, "Content-Length")) continue;
    std::uint64_t value = 0;
    const char* end = header.value.data() + header.value.size();
    const auto [ptr, ec] = std::from_chars(header.value.data(), end, value);
    if (ec != std::errc() || ptr != end || header.value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

struct Download {
  std::vector<std::uint8_t> bytes;
  std::optional<std::uint64_t> announced;
  bool too_large = false;
};

std::expected<std::vector<std::uint8_t>, UpdateError> fetch_bundle(
    const UpdaterSettings& settings, const http::Client& client, const std::string& url,
    const std::function<void(const DownloadEvent&)>& on_event) {
  Download download;
  http::Request request;
  request.url = url;
  request.headers.push_back({"Accept", "application/octet-stream"});
  request.timeout = settings.download_timeout;
  request.on_headers = [&](int status, const std::vector<http::Header>& headers) {
    // Refusing a non-200 answer here ends the transfer before its body, and the status check after
    // perform reports it.
    if (status != 200) return false;
    download.announced = announced_length(headers);
    // Example: an announced 200 MiB against the default 128 MiB cap sets too_large before any body
    // arrives.
    if (download.announced && *download.announced > settings.max_bundle_bytes) {
      download.too_large = true;
      return false;
    }
    // The reserve is bounded, because the announced length was just checked against
    // max_bundle_bytes.
    if (download.announced) download.bytes.reserve(*download.announced);
    on_event({DownloadEvent::Kind::Started, download.announced, 0});
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    const std::uint64_t total = download.bytes.size() + piece.size();
    // Example: with an announced 100, pieces of 60 then 50 give a total of 110, so the second
    // piece is refused and not appended.
    if (total > settings.max_bundle_bytes || (download.announced && total > *download.announced)) {
      download.too_large = true;
      return false;
    }
    const auto bytes = byte_view(piece);
    download.bytes.insert(download.bytes.end(), bytes.begin(), bytes.end());
    on_event({DownloadEvent::Kind::Progress, std::nullopt, piece.size()});
    return true;
  };

  const http::Response response = client.perform(request);
  // Checked first, so a size stop by either callback is reported as BundleTooLarge whatever stage
  // or status the stopped response carries.
  if (download.too_large) return std::unexpected(UpdateError::BundleTooLarge);
  if (response.stage == http::Stage::NoAnswer) return std::unexpected(UpdateError::RequestFailed);
  if (response.status != 200) return std::unexpected(UpdateError::UnexpectedStatus);
  // A complete transfer can still fall short of its announced length: announced 100 with 80
  // received is IncompleteDownload.
  if (response.stage != http::Stage::Complete ||
      (download.announced && download.bytes.size() != *download.announced)) {
    return std::unexpected(UpdateError::IncompleteDownload);
  }
  // Finished is sent only after every check has passed.
  on_event({DownloadEvent::Kind::Finished, std::nullopt, 0});
  return std::move(download.bytes);
}

}  // namespace

std::expected<void, UpdateError> download_and_install(
    const UpdaterSettings& settings, const Release& release,
    const std::function<void(const DownloadEvent&)>& on_event) {
  // Both are parsed before any network access, so bad settings or a malformed release fail without
  // downloading.
  const auto key = config::parse_minisign_public_key(settings.public_key);
  if (!key) return std::unexpected(UpdateError::Settings);
  const auto signature = parse_minisign_signature(release.signature);
  if (!signature) return std::unexpected(UpdateError::InvalidRelease);
  // Before downloading: a folder this user cannot write to would fail only at the end.
  TRY(check_install_location(settings.executable));
  const http::Client client = TRY(make_client(settings));

  const std::vector<std::uint8_t> bundle =
      TRY(fetch_bundle(settings, client, release.url, on_event));
  // Whatever SignatureProblem verification reports is collapsed into SignatureInvalid.
  if (!verify_minisign(*key, *signature, bundle)) {
    return std::unexpected(UpdateError::SignatureInvalid);
  }
  return install_bundle(bundle, settings.executable, settings.bundle_entry,
                        settings.max_executable_bytes);
}

UpdateError restart(const std::filesystem::path& executable, std::span<const std::string> args) {
  // execv takes non-const char pointers, so the path and every argument are copied into strings
  // that outlive the call. The array ends with the null execv requires.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  std::string program = executable.string();
  argv.push_back(program.data());
  std::vector<std::string> copies(args.begin(), args.end());
  for (auto& arg : copies)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv returned, which it does only on failure.
  return UpdateError::RestartFailed;
}

}  // namespace zelvo::updater
