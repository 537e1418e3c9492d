/*
 * Tests install_bundle, which swaps an installed executable for the single entry of a bundle. Each
 * test starts from a fresh temporary folder holding only the executable, which contains "old
 * program" with mode 0750. A good bundle must replace the contents and keep the mode. Bad bundles,
 * corrupted streams, bad executable paths and an unwritable folder must each fail with their own
 * UpdateError. In every case the old contents and the folder listing must be unchanged, so no
 * half-written or temporary file may be left behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/byte_view.hpp"
#include "common/update_bundles.hpp"
#include "updater/updater_internal.hpp"

namespace zelvo::updater {
namespace {

using testing::make_bundle;
using testing::read_file;
using testing::single_program_bundle;
using testing::TarEntry;
using testing::TempDir;
using Type = TarEntry::Type;

// Serves as both the executable's file name and the only entry name a bundle may carry; the
// "another name" and "in a folder" cases show that the match is by exact name.
constexpr std::string_view kEntry = "zelvo-bot-desktop";
// The size ceiling, 1 << 20 = 1,048,576 bytes; the last refusal case builds a program of kMax + 1
// bytes to sit one byte over it.
constexpr std::uint64_t kMax = 1 << 20;

class BundleInstall : public ::testing::Test {
 protected:
  // Mode 0750 is unusual enough that the replace test can tell it was carried over rather than set
  // by a default.
  void SetUp() override { testing::write_file(executable_, "old program", 0750); }

  // Every install made through the fixture targets the same executable and entry name; only the
  // ceiling can be changed per call.
  std::expected<void, UpdateError> install(std::string_view bundle,
                                           std::uint64_t max = kMax) const {
    return install_bundle(byte_view(bundle), executable_, kEntry, max);
  }

  // dir_ must be declared before executable_, because members are built in declaration order and
  // executable_'s initializer reads dir_.
  TempDir dir_;
  std::filesystem::path executable_ = dir_ / kEntry;
};

TEST_F(BundleInstall, ReplacesTheExecutableKeepingItsMode) {
  const std::string program(200'000, 'P');
  ASSERT_TRUE(install(single_program_bundle(program)));
  EXPECT_EQ(read_file(executable_), program);
  struct stat st {};
  ASSERT_EQ(::stat(executable_.c_str(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  // The listing must hold only the executable, so the replacement leaves no temporary file beside
  // it.
  EXPECT_EQ(dir_.names(), std::set<std::string>{std::string(kEntry)});
}

TEST_F(BundleInstall, BundlesHoldingAnythingElseAreRefusedAndChangeNothing) {
  const std::string program = "new program";
  struct Case {
    const char* what;
    std::string bundle;
  };
  const Case cases[] = {
      {"not gzip-compressed", make_bundle({{std::string(kEntry), program}}, false)},
      {"not an archive", "zelvo-bot-desktop"},
      {"empty", ""},
      {"no entry", make_bundle({})},
      {"another name", single_program_bundle(program, "zelvo")},
      {"in a folder", single_program_bundle(program, "bin/zelvo-bot-desktop")},
      {"dot slash", single_program_bundle(program, "./zelvo-bot-desktop")},
      {"absolute", single_program_bundle(program, "/zelvo-bot-desktop")},
      {"parent", single_program_bundle(program, "../zelvo-bot-desktop")},
      {"two entries", make_bundle({{std::string(kEntry), program}, {"README", "x"}})},
      {"the entry twice",
       make_bundle({{std::string(kEntry), program}, {std::string(kEntry), "y"}})},
      {"a folder first", make_bundle({{"bin", "", Type::Folder}, {std::string(kEntry), program}})},
      {"a folder", make_bundle({{std::string(kEntry), "", Type::Folder}})},
      {"a symbolic link", make_bundle({{std::string(kEntry), "", Type::Symlink, "/bin/sh"}})},
      {"a hard link", make_bundle({{std::string(kEntry), "", Type::Hardlink, "/bin/sh"}})},
      {"larger than the ceiling", single_program_bundle(std::string(kMax + 1, 'P'))},
  };
  // ASSERT_FALSE stops at the first case that wrongly succeeds, because calling error() on a
  // std::expected that holds a value is not allowed.
  for (const auto& c : cases) {
    const auto result = install(c.bundle);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), UpdateError::InvalidBundle) << c.what;
    EXPECT_EQ(read_file(executable_), "old program") << c.what;
    EXPECT_EQ(dir_.names(), std::set<std::string>{std::string(kEntry)}) << c.what;
  }
}

TEST_F(BundleInstall, ACorruptedCompressedStreamIsRefused) {
  std::string bundle = single_program_bundle(std::string(100'000, 'P'));
  // Flipping the lowest bit of the middle byte damages the stream past its header, so the error
  // must come from decoding the data, not from reading the first bytes.
  bundle[bundle.size() / 2] ^= 0x01;
  const auto truncated = single_program_bundle(std::string(100'000, 'P'));
  // Cutting 10 bytes removes the 8-byte gzip trailer and part of the compressed data; both bundles
  // must fail the same way as an invalid bundle.
  for (const std::string& b : {bundle, truncated.substr(0, truncated.size() - 10)}) {
    const auto result = install(b);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), UpdateError::InvalidBundle);
    EXPECT_EQ(read_file(executable_), "old program");
    EXPECT_EQ(dir_.names(), std::set<std::string>{std::string(kEntry)});
  }
}

TEST_F(BundleInstall, AMissingOrNonRegularExecutableIsASettingsError) {
  const auto bundle = single_program_bundle("new");
  // A path that does not exist, a directory and a symbolic link are each a settings problem rather
  // than a bundle problem.
  EXPECT_EQ(install_bundle(byte_view(bundle), dir_ / "absent", kEntry, kMax).error(),
            UpdateError::Settings);
  EXPECT_EQ(install_bundle(byte_view(bundle), dir_.path(), kEntry, kMax).error(),
            UpdateError::Settings);
  // The link points at the real regular executable, so it is refused for being a link, not for
  // what it points to.
  std::filesystem::create_symlink(executable_, dir_ / "link");
  EXPECT_EQ(install_bundle(byte_view(bundle), dir_ / "link", kEntry, kMax).error(),
            UpdateError::Settings);
  EXPECT_EQ(read_file(executable_), "old program");
}

// Runs `body` as a user who cannot write to the folder: as root, in a child that has dropped to
// "nobody"; otherwise with the folder's write permission removed. Returns body's exit code.
int run_without_write_access(const std::filesystem::path& folder,
                             const std::function<int()>& body) {
  // Without root, permission bits apply, so clearing the folder's write bits is enough.
  if (::geteuid() != 0) {
    std::filesystem::permissions(folder, std::filesystem::perms(0555));
    const int code = body();
    // Write access is given back afterwards so the folder can be changed again once body has run.
    std::filesystem::permissions(folder, std::filesystem::perms(0700));
    return code;
  }
  // Root ignores permission bits, so the bits stay open (0755) and the child changes user instead;
  // 0755 still lets the other user enter the folder and read it.
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is dropped before the user, because once the user is no longer root the process
    // can no longer change its group; exit code 100 marks a failed drop.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that ended by a signal gives -1, which never equals the 0 the test expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(BundleInstall, AFolderThisUserCannotWriteToIsRefusedBeforeAnythingIsWritten) {
  const auto bundle = single_program_bundle("new program");
  // The lambda reports through its return value rather than gtest assertions, because under root
  // it runs in a forked child whose failures would never reach the parent.
  const int code = run_without_write_access(dir_.path(), [&] {
    const auto location = check_install_location(executable_);
    const auto result = install(bundle);
    // It returns 0 only if both the up-front location check and the install itself fail with
    // NotWritable.
    return !location && location.error() == UpdateError::NotWritable && !result &&
                   result.error() == UpdateError::NotWritable
               ? 0
               : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(executable_), "old program");
  EXPECT_EQ(dir_.names(), std::set<std::string>{std::string(kEntry)});
  // The exact user-facing sentence is pinned, so any change to the wording must be made here as
  // well.
  EXPECT_EQ(describe(UpdateError::NotWritable),
            "a pasta do programa instalado não permite gravação por este usuário; nada foi "
            "alterado");
}

}  // namespace
}  // namespace zelvo::updater
