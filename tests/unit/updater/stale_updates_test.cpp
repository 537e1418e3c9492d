#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <string>

#include "base/byte_view.hpp"
#include "common/update_bundles.hpp"
#include "updater/updater_internal.hpp"

namespace zelvo::updater {
namespace {

using testing::read_file;
using testing::single_program_bundle;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kEntry = "zelvo-bot-desktop";
constexpr std::uint64_t kMax = 4 << 20;

// Written to by a paused child's signal handler.
int paused_signal = -1;

// An install in a child process that runs out of room while unpacking: the file-size limit stops
// its writes part-way through the new executable. By default that kills it, as a power cut or
// SIGKILL would; with `pause` it stays there, alive and holding its file, until it is killed.
class ChildInstall {
 public:
  ChildInstall(const std::filesystem::path& executable, bool pause) {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    const std::string bundle = single_program_bundle(std::string(1 << 20, 'N'));
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[0]);
      const rlimit no_core{0, 0};
      const rlimit small{256 << 10, 256 << 10};
      ::setrlimit(RLIMIT_CORE, &no_core);
      if (pause) {
        paused_signal = ends[1];
        std::signal(SIGXFSZ, [](int) {
          const char byte = 'p';
          [[maybe_unused]] auto n = ::write(paused_signal, &byte, 1);
          for (;;)
            ::pause();
        });
      }
      ::setrlimit(RLIMIT_FSIZE, &small);
      (void)install_bundle(byte_view(bundle), executable, kEntry, kMax);
      ::_exit(0);
    }
    ::close(ends[1]);
    paused_ = ends[0];
  }
  ~ChildInstall() {
    if (pid_ > 0) kill();
    ::close(paused_);
  }

  // Returns once the child is stopped inside its write.
  void wait_until_paused() {
    char byte = 0;
    ASSERT_EQ(::read(paused_, &byte, 1), 1);
  }
  // The signal that ended the child.
  int end() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
  int kill() {
    ::kill(pid_, SIGKILL);
    return end();
  }

 private:
  pid_t pid_ = -1;
  int paused_ = -1;
};

class StaleUpdates : public ::testing::Test {
 protected:
  void SetUp() override { write_file(executable_, "old program", 0755); }

  std::expected<void, UpdateError> install(std::string_view program) const {
    return install_bundle(byte_view(single_program_bundle(program)), executable_, kEntry, kMax);
  }

  std::set<std::string> update_files() const {
    std::set<std::string> found;
    for (const auto& name : dir_.names())
      if (is_update_file_name(name, kEntry)) found.insert(name);
    return found;
  }

  TempDir dir_;
  TempDir elsewhere_;
  std::filesystem::path executable_ = dir_ / kEntry;
};

TEST_F(StaleUpdates, TheNextInstallRemovesWhatAKilledOneLeftAndNothingElse) {
  ChildInstall killed(executable_, false);
  ASSERT_EQ(killed.end(), SIGXFSZ);
  const auto left = update_files();
  ASSERT_EQ(left.size(), 1u) << "the killed install left no file";
  EXPECT_GT(std::filesystem::file_size(dir_ / *left.begin()), 0u);
  EXPECT_EQ(read_file(executable_), "old program");

  // Planted beside it: the updater's pattern as a link, and names that only look like it.
  const auto target = elsewhere_ / "kept";
  write_file(target, "not the updater's", 0644);
  std::filesystem::create_symlink(target, dir_ / ".zelvo-bot-desktop.update-Link01");
  std::filesystem::create_directory(dir_ / ".zelvo-bot-desktop.update-Fold01");
  write_file(dir_ / ".zelvo-bot-desktop.update-Hard01", "two names");
  std::filesystem::create_hard_link(dir_ / ".zelvo-bot-desktop.update-Hard01",
                                    elsewhere_ / "second-name");
  std::set<std::string> planted = {".zelvo-bot-desktop.update-Link01",
                                   ".zelvo-bot-desktop.update-Fold01",
                                   ".zelvo-bot-desktop.update-Hard01"};
  for (const char* name : {".zelvo-bot-desktop.update-Short", ".zelvo-bot-desktop.update-Long012",
                           ".zelvo-bot-desktop.update-Dot.01", "zelvo-bot-desktop.update-Plain1",
                           ".zelvo-bot-desktop.update-", ".other.update-Other1"}) {
    write_file(dir_ / name, "someone else's");
    planted.insert(name);
  }
  if (::geteuid() == 0) {
    write_file(dir_ / ".zelvo-bot-desktop.update-Nobody", "another user's");
    ASSERT_EQ(::chown((dir_ / ".zelvo-bot-desktop.update-Nobody").c_str(), 65534, 65534), 0);
    planted.insert(".zelvo-bot-desktop.update-Nobody");
  }

  ASSERT_TRUE(install("new program"));
  EXPECT_EQ(read_file(executable_), "new program");
  std::set<std::string> expected = planted;
  expected.insert(std::string(kEntry));
  EXPECT_EQ(dir_.names(), expected);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / ".zelvo-bot-desktop.update-Link01"));
  EXPECT_EQ(read_file(target), "not the updater's");
}

TEST_F(StaleUpdates, AFileALiveInstallIsWritingIsLeftUntilThatInstallIsGone) {
  ChildInstall live(executable_, true);
  live.wait_until_paused();
  const auto writing = update_files();
  ASSERT_EQ(writing.size(), 1u);

  // Another install, and a start of the program, while that one is still at work.
  ASSERT_TRUE(install("new program"));
  UpdaterSettings settings;
  settings.executable = executable_;
  remove_stale_files(settings);
  EXPECT_EQ(update_files(), writing);
  EXPECT_EQ(read_file(executable_), "new program");

  ASSERT_EQ(live.kill(), SIGKILL);
  remove_stale_files(settings);
  EXPECT_EQ(dir_.names(), std::set<std::string>{std::string(kEntry)});
  EXPECT_EQ(read_file(executable_), "new program");
}

}  // namespace
}  // namespace zelvo::updater
