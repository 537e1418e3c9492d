#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "updater/updater_internal.hpp"

namespace zelvo::updater {

namespace {

// mkostemp's replacement characters.
bool is_temp_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes `name` from the folder when it is a stale file of ours: a regular file of this user
// with no other name, that no live install holds locked. Links are never followed.
void remove_if_stale(int folder, const char* name) {
  struct stat named {};
  if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
      named.st_uid != ::geteuid() || named.st_nlink != 1) {
    return;
  }
  const int file =
      ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return;
  struct stat opened {};
  struct stat still {};
  // Locked by a live install (or a file system without locks): not ours to judge.
  if (::fstat(file, &opened) == 0 && same_file(opened, named) &&
      ::flock(file, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(folder, name, &still, AT_SYMLINK_NOFOLLOW) == 0 && same_file(still, opened)) {
    ::unlinkat(folder, name, 0);
  }
  ::close(file);
}

}  // namespace

std::string update_file_prefix(std::string_view entry) {
  return "." + std::string(entry) + ".update-";
}

bool is_update_file_name(std::string_view name, std::string_view entry) {
  const std::string prefix = update_file_prefix(entry);
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  return name.size() == kUpdateFileSuffixLength && std::ranges::all_of(name, is_temp_letter);
}

bool hold_update_file(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
  // Without locks on this file system a sweep cannot lock it either, so it removes nothing.
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink > 0;
}

void remove_stale_update_files(const std::filesystem::path& folder, std::string_view entry) {
  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return;
  const int fd = ::dirfd(listing);
  while (const dirent* item = ::readdir(listing)) {
    if (is_update_file_name(item->d_name, entry)) remove_if_stale(fd, item->d_name);
  }
  ::closedir(listing);
}

void remove_stale_files(const UpdaterSettings& settings) {
  const auto folder = settings.executable.parent_path();
  remove_stale_update_files(folder.empty() ? std::filesystem::path(".") : folder,
                            settings.bundle_entry);
}

}  // namespace zelvo::updater
