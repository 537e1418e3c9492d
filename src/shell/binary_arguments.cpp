/*
 * Holds byte arguments that pages upload ahead of a call, each under a random reference tied to
 * the uploading window. open makes an entry and reads its first piece, append reads more, and take
 * or drop removes it; each of these first discards entries past their expiry. read_into does the
 * reading for open and append. place_binary_arguments later swaps each reference string in a
 * call's parsed arguments for its bytes.
 */
#include "shell/binary_arguments.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/uuid.hpp"

namespace zelvo::shell {

namespace {

// Each read goes through a small buffer that stays in cache, so the argument's own buffer is
// written once and never zero-filled first.
constexpr std::size_t kReadStep = 64 * 1024;

}  // namespace

// Reads the body in steps of at most kReadStep into entry.bytes. It stops when the reader returns
// fewer bytes than asked, or when kKeptBytes are held; bytes past the cap are left unread.
std::expected<void, BinaryArgumentTable::Refusal> BinaryArgumentTable::read_into(
    Entry& entry, const Reader& read) {
  std::vector<std::uint8_t>& bytes = entry.bytes;
  std::array<std::uint8_t, kReadStep> step;
  while (bytes.size() < kKeptBytes) {
    // With 10 bytes left before the cap, room is 10 even though the step holds 64 KiB.
    const std::size_t room = std::min(step.size(), kKeptBytes - bytes.size());
    const std::optional<std::size_t> got = read(std::span(step).first(room));
    // A reader that reports nothing, or claims more bytes than the room it was given, makes the
    // piece unreadable.
    if (!got || *got > room) return std::unexpected(Refusal::Unreadable);
    // Grows only when the page said less than it sent, and never past the cap.
    if (bytes.size() + *got > bytes.capacity()) {
      bytes.reserve(std::min(kKeptBytes, std::max(bytes.capacity() * 2, bytes.size() + *got)));
    }
    bytes.insert(bytes.end(), step.begin(), step.begin() + static_cast<std::ptrdiff_t>(*got));
    // A short read, zero bytes included, is the end of the body. A full read loops for more, and
    // reaching the cap ends the loop with success.
    if (*got < room) return {};
  }
  return {};
}

void BinaryArgumentTable::drop_expired(Clock::time_point now) {
  std::erase_if(entries_, [now](const auto& entry) { return entry.second.expires <= now; });
}

std::expected<std::string, BinaryArgumentTable::Refusal> BinaryArgumentTable::open(
    std::string_view window, std::size_t expected_size, const Reader& read, Clock::time_point now) {
  // Expired entries go first, so they neither count toward the window's limit nor take a
  // reference.
  drop_expired(now);
  const auto held = std::ranges::count_if(
      entries_, [window](const auto& entry) { return entry.second.window == window; });
  // A window already at kWindowReferences live entries is refused before any byte is read.
  if (held >= static_cast<std::ptrdiff_t>(kWindowReferences)) return std::unexpected(Refusal::Full);
  std::string reference = random_uuid_like();
  // A collision with a live reference draws again.
  while (entries_.contains(reference))
    reference = random_uuid_like();
  Entry entry{std::string(window), now + kLifetime, {}};
  // One byte more than said, so that the end of an honest body is found without growing.
  entry.bytes.reserve(std::min(expected_size, kKeptBytes - 1) + 1);
  // A failed first piece keeps nothing, because the entry is never inserted.
  if (auto filled = read_into(entry, read); !filled) return std::unexpected(filled.error());
  entries_.emplace(reference, std::move(entry));
  return reference;
}

BinaryArgumentTable::Entry* BinaryArgumentTable::find(std::string_view window,
                                                      std::string_view reference,
                                                      Clock::time_point now) {
  drop_expired(now);
  const auto found = entries_.find(reference);
  // A reference of another window reads as unknown, the same as one that never existed.
  if (found == entries_.end() || found->second.window != window) return nullptr;
  return &found->second;
}

std::expected<void, BinaryArgumentTable::Refusal> BinaryArgumentTable::append(
    std::string_view window, std::string_view reference, const Reader& read,
    Clock::time_point now) {
  Entry* entry = find(window, reference, now);
  if (!entry) return std::unexpected(Refusal::Unknown);
  const auto added = read_into(*entry, read);
  // Half an argument is never handed on.
  if (!added) entries_.erase(entries_.find(reference));
  return added;
}

std::optional<std::vector<std::uint8_t>> BinaryArgumentTable::take(std::string_view window,
                                                                   std::string_view reference,
                                                                   Clock::time_point now) {
  Entry* entry = find(window, reference, now);
  if (!entry) return std::nullopt;
  // The bytes move out before the entry is erased, so a second take of the same reference finds
  // nothing.
  std::vector<std::uint8_t> bytes = std::move(entry->bytes);
  entries_.erase(entries_.find(reference));
  return bytes;
}

bool BinaryArgumentTable::drop(std::string_view window, std::string_view reference,
                               Clock::time_point now) {
  if (!find(window, reference, now)) return false;
  entries_.erase(entries_.find(reference));
  return true;
}

void BinaryArgumentTable::drop_window(std::string_view window) {
  std::erase_if(entries_, [window](const auto& entry) { return entry.second.window == window; });
}

std::optional<BinaryArgumentTable::Clock::time_point> BinaryArgumentTable::expire(
    Clock::time_point now) {
  drop_expired(now);
  std::optional<Clock::time_point> next;
  for (const auto& [reference, entry] : entries_)
    if (!next || entry.expires < *next) next = entry.expires;
  return next;
}

void place_binary_arguments(json::Json& arguments, std::vector<BinaryArgument> binary) {
  // In document order, without recursion.
  std::vector<json::Json*> pending{&arguments};
  // Stops as soon as every argument has been placed; nodes still pending are never visited.
  while (!pending.empty() && !binary.empty()) {
    json::Json* node = pending.back();
    pending.pop_back();
    if (node->is_string()) {
      const auto match = std::ranges::find(binary, node->get_ref<const std::string&>(),
                                           &BinaryArgument::reference);
      if (match == binary.end()) continue;
      *node = json::Json::binary(std::move(match->bytes));
      binary.erase(match);
    } else if (node->is_object()) {
      auto& members = node->get_ref<json::Json::object_t&>();
      // Children are pushed in reverse so the first one is popped next, which keeps the walk in
      // the container's own order.
      for (auto member = members.rbegin(); member != members.rend(); ++member)
        pending.push_back(&member->second);
    } else if (node->is_array()) {
      auto& elements = node->get_ref<json::Json::array_t&>();
      for (auto element = elements.rbegin(); element != elements.rend(); ++element)
        pending.push_back(&*element);
    }
  }
}

}  // namespace zelvo::shell
