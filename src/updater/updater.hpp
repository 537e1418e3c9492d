#pragma once

// The program's own updater: asks the release endpoint whether a newer version exists,
// downloads its bundle, verifies the bundle's minisign signature against the configured public
// key, replaces the installed executable atomically, and restarts into it. No GTK here: the
// shell's built-in commands call these functions from worker threads.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json_record.hpp"

namespace zelvo::updater {

inline constexpr std::uint64_t kDefaultMaxBundleBytes = 128ull << 20;
inline constexpr std::uint64_t kDefaultMaxExecutableBytes = 512ull << 20;
// The release record's longest accepted text.
inline constexpr std::size_t kReleaseRecordCap = 131'072;

struct UpdaterSettings {
  std::string endpoint;                            // the release URL, variables already filled in
  std::string public_key;                          // standard Base64 of a minisign public-key file
  std::string current_version;                     // a semantic version
  std::filesystem::path executable;                // the installed program that an update replaces
  std::string bundle_entry = "zelvo-bot-desktop";  // the one file a bundle holds
  std::optional<std::string> trusted_roots_pem;    // none: the roots compiled into the program
  std::uint64_t max_bundle_bytes = kDefaultMaxBundleBytes;
  std::uint64_t max_executable_bytes = kDefaultMaxExecutableBytes;
  std::chrono::milliseconds check_timeout{15'000};
  std::chrono::milliseconds download_timeout{120'000};

  // This build's endpoint, key and version, and the running executable.
  static UpdaterSettings built_in();
};

// The path of the running executable, read once per process (after an update has replaced the
// file, the kernel's own link names a deleted file).
std::filesystem::path installed_executable();

enum class UpdateError : std::uint8_t {
  Settings,            // unusable public key, version, endpoint or installed executable
  RequestFailed,       // no answer: connection, TLS or time-out before the status line
  UnexpectedStatus,    // a status the updater does not accept
  InvalidRelease,      // the release record breaks its rules or is too long
  BundleTooLarge,      // longer than announced or than the ceiling
  IncompleteDownload,  // the download broke off or ended short of its announced length
  SignatureInvalid,    // not signed by the configured key, or altered since
  InvalidBundle,       // not a gzip-compressed tar holding only the expected executable
  NotWritable,         // the installed executable's folder is not writable by this user
  InstallFailed,       // writing or replacing failed; the installed program is unchanged
  RestartFailed,       // the new program could not be started
};

// The sentence a refused call of the page rejects with.
std::string describe(UpdateError error);

// A newer version the release endpoint offers.
struct Release {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  std::string url;        // the bundle
  std::string signature;  // the bundle's minisign signature file, as text

  // What the check answers the page: {rid, currentVersion, version, date, body}.
  json::Json page_record(std::uint32_t rid) const;
};

// Nothing (no error) when the endpoint offers no version newer than the running one.
std::expected<std::optional<Release>, UpdateError> check(const UpdaterSettings& settings);

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: the announced length, when given
  std::uint64_t chunk_length = 0;               // Progress: the bytes of one received piece

  // {event:"Started",data:{contentLength}} | {event:"Progress",data:{chunkLength}} |
  // {event:"Finished"}
  json::Json body() const;
};

// Downloads the release's bundle, verifies it and replaces the installed executable. Progress
// goes to on_event on the calling thread. On any failure the installed executable is as it was.
std::expected<void, UpdateError> download_and_install(
    const UpdaterSettings& settings, const Release& release,
    const std::function<void(const DownloadEvent&)>& on_event);

// Removes what installs that were killed while unpacking left beside the installed executable:
// regular files of this user named like the updater's own temporary files, that no live install
// holds. Links, other names and other users' files are left alone. Blocks on the folder.
void remove_stale_files(const UpdaterSettings& settings);

// Replaces this process with the executable, given `args` after its own path. The caller
// releases the single-instance name first. Returns only when the exec failed.
UpdateError restart(const std::filesystem::path& executable, std::span<const std::string> args);

}  // namespace zelvo::updater
