#pragma once

// Pieces of the updater shared by its files and reached by its tests.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json_record.hpp"
#include "platform/http.hpp"
#include "updater/updater.hpp"

namespace zelvo::updater {

std::string user_agent();
std::expected<platform::http::Client, UpdateError> make_client(const UpdaterSettings& settings);

// The release record as the endpoint writes it; members it does not declare are ignored.
struct ReleaseRecord {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// A release record read strictly: a semantic version, an https bundle URL, a well-formed
// signature file and a date of at most 64 bytes. Whether it is newer is the caller's question.
std::expected<Release, UpdateError> read_release(std::string_view text,
                                                 std::string_view current_version);

// NotWritable when this user cannot create files beside the executable; Settings when the
// executable is not a regular file.
std::expected<void, UpdateError> check_install_location(const std::filesystem::path& executable);

// Unpacks the one entry named `entry` from a gzip-compressed tar into a new file beside the
// executable, gives it the executable's mode, syncs it and renames it over the executable.
std::expected<void, UpdateError> install_bundle(std::span<const std::uint8_t> bundle,
                                                const std::filesystem::path& executable,
                                                std::string_view entry,
                                                std::uint64_t max_executable_bytes);

// The new executable is unpacked into ".<entry>.update-XXXXXX" beside the installed one, the
// six letters chosen by mkostemp. A live install holds its file locked (flock) until the file is
// renamed or removed; one that was killed leaves it unlocked.
inline constexpr std::size_t kUpdateFileSuffixLength = 6;
std::string update_file_prefix(std::string_view entry);
bool is_update_file_name(std::string_view name, std::string_view entry);
// Locks a file just made with that name. False when a sweep got to it first (it is being
// removed, or already was): the caller makes another.
bool hold_update_file(int fd);
// Removes the folder's unlocked update files of this user (see remove_stale_files).
void remove_stale_update_files(const std::filesystem::path& folder, std::string_view entry);

}  // namespace zelvo::updater

template <>
struct zelvo::json::Record<zelvo::updater::ReleaseRecord> {
  using R = zelvo::updater::ReleaseRecord;
  static constexpr auto fields = std::make_tuple(
      field("version", &R::version), field("notes", &R::notes), field("pub_date", &R::pub_date),
      field("url", &R::url), field("signature", &R::signature));
};
