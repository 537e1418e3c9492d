// Tokens and code verifiers are wiped before their memory goes back.
// This binary replaces the global operator new and delete: while a test thread records, every
// block it frees is copied aside before it is released, and after a whole login, renewal and
// chat against the loopback service the copies are searched for every secret the service issued
// or received. The service runs on its own threads, which never record.

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/fake_quorvane.hpp"
#include "common/v2_service_test.hpp"
#include "quorvane_client/chat/chat.hpp"
#include "quorvane_client/quorvane_client.hpp"

namespace {

// Freed blocks, each as its size followed by its bytes; reserved once, touched as used.
constexpr std::size_t kArenaSize = std::size_t{1} << 30;

struct Arena {
  char* data = nullptr;
  std::size_t used = 0;
  bool overflowed = false;
};

Arena arena;
thread_local bool recording = false;

void keep(void* block, std::size_t size) noexcept {
  if (!recording || block == nullptr) return;
  if (arena.data == nullptr) {
    void* mapped = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) std::abort();
    arena.data = static_cast<char*>(mapped);
  }
  if (arena.used + sizeof size + size > kArenaSize) {
    arena.overflowed = true;
    return;
  }
  std::memcpy(arena.data + arena.used, &size, sizeof size);
  std::memcpy(arena.data + arena.used + sizeof size, block, size);
  arena.used += sizeof size + size;
}

void* allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void release(void* block, std::size_t size) noexcept {
  keep(block, size);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void operator delete(void* block) noexcept {
  release(block, block == nullptr ? 0 : malloc_usable_size(block));
}
void operator delete[](void* block) noexcept {
  release(block, block == nullptr ? 0 : malloc_usable_size(block));
}
void operator delete(void* block, std::size_t size) noexcept {
  release(block, size);
}
void operator delete[](void* block, std::size_t size) noexcept {
  release(block, size);
}

namespace zelvo::quorvane_client {
namespace {

using testing::FakeQuorvane;
using testing::RecordedRequest;
using testing::Reply;
using Json = nlohmann::ordered_json;

class Recording {
 public:
  Recording() {
    arena.used = 0;
    arena.overflowed = false;
    recording = true;
  }
  ~Recording() { recording = false; }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
};

// The test's own copies of secrets are not the program's.
class Paused {
 public:
  Paused() { recording = false; }
  ~Paused() { recording = true; }
  Paused(const Paused&) = delete;
  Paused& operator=(const Paused&) = delete;
};

// Where a secret was found in the freed blocks: the block's size and the text around it, with
// every byte that is not printable ASCII shown as '.'.
std::vector<std::string> places_of(std::string_view secret) {
  std::vector<std::string> found;
  std::size_t at = 0;
  while (at < arena.used) {
    std::size_t size = 0;
    std::memcpy(&size, arena.data + at, sizeof size);
    const std::string_view block(arena.data + at + sizeof size, size);
    if (const auto hit = block.find(secret); hit != std::string_view::npos) {
      const std::size_t from = hit < 40 ? 0 : hit - 40;
      std::string context(block.substr(from, 40 + secret.size() + 40));
      for (char& c : context) {
        if (c < 0x20 || c > 0x7e) c = '.';
      }
      found.push_back("block of " + std::to_string(size) + " bytes: " + context);
    }
    at += sizeof size + size;
  }
  return found;
}

class FreedMemory : public testing::V2ServiceTest {
 protected:
  static constexpr std::string_view kStream = "/api/desktop/v2/chat/stream";

  void serve_chat() {
    service.route("POST", std::string(kStream), [](const RecordedRequest& request) {
      const std::string id = Json::parse(request.body).value("clientMessageId", "");
      const std::string body =
          "data: " + Json{{"type", "chunk"}, {"content", "Olá"}}.dump() + "\n" +
          "data: " + Json{{"type", "done"}, {"clientMessageId", id}}.dump() + "\n";
      return Reply::text(200, body, "text/event-stream");
    });
  }

  // Every secret of the run: tokens issued and verifiers received. (The authorization's state
  // is not searched for: it travels in the clear in the approval URL and the deep link, whose
  // copies are not wiped.)
  std::vector<std::string> secrets() {
    std::vector<std::string> out = fake.issued_access_tokens();
    for (auto& t : fake.issued_refresh_tokens())
      out.push_back(std::move(t));
    for (auto& v : fake.received_verifiers())
      out.push_back(std::move(v));
    return out;
  }
};

TEST_F(FreedMemory, TheSearchFindsAnUnwipedSecret) {
  const std::string marker = FakeQuorvane::token("vexa2_rt_");
  {
    Recording on;
    auto* copy = new std::string(marker);
    delete copy;  // a std::string's own buffer goes back unwiped
  }
  EXPECT_EQ(places_of(marker).size(), 1u);
}

TEST_F(FreedMemory, NoSecretLeftInFreedBlocksAfterLoginRenewalAndChat) {
  serve_chat();
  fake.polls_before_approval = 1;
  {
    Recording on;
    // Login completed by polling, then two renewals and a chat.
    ASSERT_TRUE(begin_quorvane_login(state, "main"));
    ASSERT_TRUE(complete_quorvane_browser_approval(state, "main"));
    ASSERT_TRUE(complete_quorvane_browser_approval(state, "main"));
    ASSERT_EQ(state.status().connection, ConnectionPhase::Connected);
    ASSERT_TRUE(refresh_quorvane_connection(state, "main"));
    auto reply = send_quorvane_message(state, "main", "Oi", std::nullopt, std::nullopt);
    ASSERT_TRUE(reply) << reply.error();

    // A second login completed by deep link, a renewal refused as malformed, and a chat.
    ASSERT_TRUE(forget_quorvane_connection(state, "main"));
    ASSERT_TRUE(begin_quorvane_login(state, "main"));
    std::string link;
    {
      Paused off;
      link = fake.link();
    }
    process_quorvane_deep_link(desktop, state, link);
    ASSERT_EQ(state.status().connection, ConnectionPhase::Connected);
    ASSERT_TRUE(send_quorvane_message(state, "main", "Tudo bem?", std::nullopt, std::nullopt));
    {
      Paused off;
      fake.edit_grant = [](Json& grant) { grant["tokenType"] = "bearer"; };
    }
    EXPECT_EQ(refresh_quorvane_connection(state, "main").error(),
              "não foi possível atualizar sua conexão agora");
  }
  ASSERT_FALSE(arena.overflowed);
  const auto all = secrets();
  ASSERT_EQ(fake.issued_access_tokens().size(), 6u);
  ASSERT_EQ(fake.received_verifiers().size(), 3u);
  for (const std::string& secret : all) {
    ASSERT_FALSE(secret.empty());
    for (const std::string& place : places_of(secret))
      ADD_FAILURE() << "freed unwiped: " << place;
  }
}

}  // namespace
}  // namespace zelvo::quorvane_client
