/*
 * Builds what updater tests consume: a temporary folder removed on destruction, minisign key pairs
 * and signatures made by running the minisign command, and tar bundles written in memory with
 * libarchive. Each key pair lives in its own TempDir, and sign writes the content there before
 * reading back the signature file minisign makes. run_quietly throws when a command fails, so a
 * missing or failing minisign stops the test instead of yielding empty keys.
 */
#pragma once

// Update bundles and signatures made at test time: key pairs and signatures by the real minisign
// (no secret key is ever committed), gzip-compressed tars written with libarchive, and a
// temporary folder that plays the installation folder.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "base/byte_view.hpp"

namespace zelvo::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, which is why the name is held in a writable
    // string first.
    std::string name = (std::filesystem::temp_directory_path() / "zelvo-updater-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~TempDir() {
    std::error_code ignored;
    // Owner permissions are added back to the folder itself first, so a test that made it
    // read-only does not block the removal; errors are ignored through the error_code overloads.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  // Not copyable, since two copies would both remove the same folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // The names in the folder, to show that a refused update left nothing behind.
  std::set<std::string> names() const {
    // Lists only the top level; subfolders are not walked.
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      out.insert(entry.path().filename().string());
    return out;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view content,
                       mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
  // The mode replaces the permissions entirely: the default 0644 clears any execute bit, while
  // 0755 makes the file runnable.
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

inline std::string shell_quote(std::string_view text) {
  // Each quote inside becomes close, escaped quote, reopen, so it's turns into 'it'\''s' and the
  // shell sees one literal word.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

inline void run_quietly(const std::string& command) {
  // stdin comes from /dev/null so a prompting command meets end of input instead of waiting; any
  // nonzero status throws.
  if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("command failed: " + command);
  }
}

// A minisign key pair made with `minisign -G -W` (no password) in its own folder.
class MinisignKeys {
 public:
  MinisignKeys() {
    // -W makes the key without a password and -f allows overwriting; dir_ already exists because
    // members are built before this body.
    run_quietly("minisign -G -W -f -p " + shell_quote((dir_ / "key.pub").string()) + " -s " +
                shell_quote((dir_ / "key.sec").string()));
  }

  // As the program's settings hold it: standard Base64 of the public-key file.
  std::string public_key() const {
    return base64::encode_standard(byte_view(read_file(dir_ / "key.pub")));
  }

  // The signature file's text for `content`; legacy signs the bytes themselves ("Ed").
  std::string sign(std::string_view content, bool legacy = false,
                   std::string_view trusted_comment = "timestamp:1 file:bundle.tar.gz") const {
    const auto file = dir_ / "signed";
    // Each call overwrites signed and signed.minisig in the key's folder, and the text returned is
    // read back from there.
    write_file(file, content);
    run_quietly("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                shell_quote((dir_ / "key.sec").string()) + " -m " + shell_quote(file.string()) +
                " -x " + shell_quote((dir_ / "signed.minisig").string()) + " -t " +
                shell_quote(trusted_comment));
    return read_file(dir_ / "signed.minisig");
  }

 private:
  TempDir dir_;
};

// The key pair updates are signed with, and another one; made once per test program.
inline const MinisignKeys& signing_keys() {
  // Made on first call and kept until the program ends; other_signing_keys is a separate pair, so
  // its signatures fail against this public key.
  static const MinisignKeys keys;
  return keys;
}
inline const MinisignKeys& other_signing_keys() {
  static const MinisignKeys keys;
  return keys;
}

struct TarEntry {
  enum class Type { File, Folder, Symlink, Hardlink };
  TarEntry(std::string name, std::string content, Type type = Type::File, std::string link = {})
      : name(std::move(name)), content(std::move(content)), type(type), link(std::move(link)) {}
  std::string name;
  std::string content;
  Type type = Type::File;
  std::string link;  // Symlink and Hardlink: what it points to
};

// A tar, gzip-compressed unless told otherwise, written in memory.
inline std::string make_bundle(const std::vector<TarEntry>& entries, bool gzip = true) {
  struct Sink {
    static la_ssize_t write(archive*, void* out, const void* data, size_t size) {
      static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
      return static_cast<la_ssize_t>(size);
    }
  };
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                 &archive_write_free);
  archive_write_set_format_pax_restricted(writer.get());
  if (gzip) archive_write_add_filter_gzip(writer.get());
  // With 1, the output ends right after the archive's data instead of being padded to a full
  // block.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  // Sink::write appends each chunk to out, passed as client data; no open or close callbacks are
  // needed.
  if (archive_write_open(writer.get(), &out, nullptr, &Sink::write, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error("archive_write_open failed");
  }
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        &archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    // Every entry, folders and links included, gets mode 0755.
    archive_entry_set_perm(entry.get(), 0755);
    switch (e.type) {
      case TarEntry::Type::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Type::Folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::Type::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.link.c_str());
        break;
      case TarEntry::Type::Hardlink:
        // A hardlink is a regular-file header naming its target and carries no data, since only
        // File entries write content.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.link.c_str());
        break;
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
      throw std::runtime_error("archive_write_header failed");
    }
    // Empty files and every other type get a header only.
    if (e.type == TarEntry::Type::File && !e.content.empty()) {
      archive_write_data(writer.get(), e.content.data(), e.content.size());
    }
  }
  // Closing flushes the gzip trailer and the tar end blocks into out before it is returned.
  archive_write_close(writer.get());
  return out;
}

inline std::string single_program_bundle(std::string_view program,
                                         std::string_view name = "zelvo-bot-desktop") {
  // One regular file at the archive's root, gzip-compressed.
  return make_bundle({{std::string(name), std::string(program)}});
}

}  // namespace zelvo::testing
