/*
 * Replaces the program's executable with the one file inside a gzip-compressed tar bundle.
 * install_bundle checks the location and the archive's format and single entry, streams the entry
 * into a locked temporary file in the executable's folder through PendingFile, then renames it
 * over the executable with the old mode and syncs the folder. On any early return PendingFile's
 * destructor removes the temporary file, leaving the installed executable as it was.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>

#include "updater/updater_internal.hpp"

namespace zelvo::updater {
namespace {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The new executable being written; removed unless it was renamed into place.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // The file is unlinked while its descriptor, and with it the hold taken in create, is still
  // open.
  ~PendingFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }

  std::expected<void, UpdateError> create(const std::filesystem::path& folder,
                                          std::string_view entry) {
    // A sweep elsewhere may take a file between its creation and its lock; then another is made.
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::string name = (folder / (update_file_prefix(entry) + "XXXXXX")).string();
      // mkostemp fills in the six X's of `name` in place with a unique suffix and opens the file;
      // O_CLOEXEC keeps it out of child processes.
      const int fd = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd < 0) {
        // Permission and read-only errors map to NotWritable, any other to InstallFailed, and
        // neither is retried.
        const bool refused = errno == EACCES || errno == EPERM || errno == EROFS;
        return std::unexpected(refused ? UpdateError::NotWritable : UpdateError::InstallFailed);
      }
      if (hold_update_file(fd)) {
        fd_ = fd;
        path_ = std::move(name);
        return {};
      }
      ::close(fd);
    }
    return std::unexpected(UpdateError::InstallFailed);
  }

  bool write_all(const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      // An interrupted write is retried; a write of zero bytes counts as failure so the loop
      // cannot spin.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Mode, data on disk, then the atomic rename over the installed file, still holding the lock
  // so that no sweep takes the finished file.
  bool replace(const std::filesystem::path& target, mode_t mode) {
    if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) return false;
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    // After the rename the path names the installed file, so it is cleared to keep the destructor
    // from unlinking it.
    path_.clear();
    // The data is on disk already: closing cannot lose it.
    ::close(fd_);
    fd_ = -1;
    return true;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

std::filesystem::path folder_of(const std::filesystem::path& executable) {
  const auto folder = executable.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// Makes the rename itself durable; the update is in place whether or not this succeeds.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::expected<void, UpdateError> check_install_location(const std::filesystem::path& executable) {
  struct stat st {};
  // lstat does not follow a symlink, so a link to the executable is refused as not a regular file.
  if (executable.empty() || ::lstat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(UpdateError::Settings);
  }
  // AT_EACCESS checks with the effective IDs; write and search on the folder are what creating and
  // renaming the temporary file need.
  if (::faccessat(AT_FDCWD, folder_of(executable).c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return std::unexpected(UpdateError::NotWritable);
  }
  return {};
}

std::expected<void, UpdateError> install_bundle(std::span<const std::uint8_t> bundle,
                                                const std::filesystem::path& executable,
                                                std::string_view entry,
                                                std::uint64_t max_executable_bytes) {
  if (auto location = check_install_location(executable); !location) return location;
  struct stat installed {};
  if (::stat(executable.c_str(), &installed) != 0) {
    return std::unexpected(UpdateError::InstallFailed);
  }

  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  if (!reader) return std::unexpected(UpdateError::InstallFailed);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bundle.data(), bundle.size()) != ARCHIVE_OK) {
    return std::unexpected(UpdateError::InvalidBundle);
  }
  archive_entry* header = nullptr;
  if (archive_read_next_header(reader.get(), &header) != ARCHIVE_OK) {
    return std::unexpected(UpdateError::InvalidBundle);
  }
  // Exactly the expected name, so no absolute path, no "..", no folder; a plain file only.
  const char* name = archive_entry_pathname(header);
  // Gzip must be the outermost filter and the only one above the raw data, and the format a tar
  // variant; anything else is refused.
  const bool gzip_tar =
      archive_filter_count(reader.get()) == 2 &&
      archive_filter_code(reader.get(), 0) == ARCHIVE_FILTER_GZIP &&
      (archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
  // A declared size over the limit is refused before any file is made; an entry without a declared
  // size is held by the running count below.
  if (!gzip_tar || name == nullptr || std::string_view(name) != entry ||
      archive_entry_filetype(header) != AE_IFREG || archive_entry_hardlink(header) != nullptr ||
      archive_entry_symlink(header) != nullptr ||
      (archive_entry_size_is_set(header) &&
       static_cast<std::uint64_t>(archive_entry_size(header)) > max_executable_bytes)) {
    return std::unexpected(UpdateError::InvalidBundle);
  }

  // Leftovers of earlier attempts are cleared before the new temporary file is made.
  remove_stale_update_files(folder_of(executable), entry);
  PendingFile pending;
  if (auto created = pending.create(folder_of(executable), entry); !created) return created;
  std::array<char, 64 * 1024> buffer;
  std::uint64_t written = 0;
  for (;;) {
    const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(UpdateError::InvalidBundle);
    if (n == 0) break;
    written += static_cast<std::uint64_t>(n);
    // The limit is checked against bytes actually read, so a header that understates the size
    // still cannot get past it.
    if (written > max_executable_bytes) return std::unexpected(UpdateError::InvalidBundle);
    if (!pending.write_all(buffer.data(), static_cast<std::size_t>(n))) {
      return std::unexpected(UpdateError::InstallFailed);
    }
  }
  // One entry and an intact end: the gzip check sums are read here.
  if (archive_read_next_header(reader.get(), &header) != ARCHIVE_EOF) {
    // A second entry or a damaged end both fail here, and the temporary file is removed.
    return std::unexpected(UpdateError::InvalidBundle);
  }
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  if (!pending.replace(executable, installed.st_mode & 07777)) {
    return std::unexpected(UpdateError::InstallFailed);
  }
  sync_folder(folder_of(executable));
  return {};
}

}  // namespace zelvo::updater
