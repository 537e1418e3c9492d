#pragma once

// Bytes a page sends ahead of a call. JSON has no byte type, and an attachment of 10 MiB written
// as a JSON list of numbers is a 36 MB text that the page, WebKit and the reader each copy and
// convert. So the page posts each byte argument on its own (gtk/binary_upload.hpp), gets a
// one-use reference, and writes the reference where the bytes belong; the call names the
// references it uses, and the shell puts the bytes back in place before the command reads its
// arguments. The command then reads exactly what a list of byte values would have given it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "client_common/media_records.hpp"

namespace zelvo::shell {

// One argument's bytes, to be put where the text `reference` stands in the call's arguments.
struct BinaryArgument {
  std::string reference;
  std::vector<std::uint8_t> bytes;
};

// The bytes windows have sent and no call has taken yet. Main thread only.
class BinaryArgumentTable {
 public:
  using Clock = std::chrono::steady_clock;

  // One byte more than the largest attachment a command accepts. Bytes past it are not kept: an
  // argument cut to this size fails every size check exactly as the whole of it would.
  static constexpr std::size_t kKeptBytes = client_common::kUploadAttachmentLimit + 1;
  // A call follows its uploads at once; what it has not taken by then is dropped.
  static constexpr Clock::duration kLifetime = std::chrono::seconds(60);

  // A window keeps no more live references than one message carries attachments. Each keeps at
  // most kKeptBytes, so a page that sends bytes and never calls holds no more than one message's
  // worth either.
  static constexpr std::size_t kWindowReferences = client_common::kMaxAttachments;

  // Why bytes were not kept: the window holds all the references it may; the reference is not
  // one of the window's, or has expired; the body could not be read.
  enum class Refusal { Full, Unknown, Unreadable };

  // Fills the span it is given from the body being read and answers how many bytes it wrote;
  // fewer than asked means the body has ended. Nothing means the body could not be read.
  using Reader = std::function<std::optional<std::size_t>(std::span<std::uint8_t>)>;

  // A new reference for `window`, room made for `expected_size` bytes (the page's word, capped),
  // its first piece read with `read`.
  std::expected<std::string, Refusal> open(std::string_view window, std::size_t expected_size,
                                           const Reader& read, Clock::time_point now);
  // Reads the next piece of a reference of `window`. A refused piece drops the reference.
  std::expected<void, Refusal> append(std::string_view window, std::string_view reference,
                                      const Reader& read, Clock::time_point now);
  // Takes the bytes out: a reference serves one call. Nothing for another window's reference, an
  // expired one, or one taken before.
  std::optional<std::vector<std::uint8_t>> take(std::string_view window, std::string_view reference,
                                                Clock::time_point now);
  // Gives a reference of `window` back unused, its room free at once. False for another
  // window's reference, an expired one, or one taken before.
  bool drop(std::string_view window, std::string_view reference, Clock::time_point now);
  // The window's page is gone (reloaded or closed): so is everything it sent.
  void drop_window(std::string_view window);
  // Drops what has expired; answers when the next of the rest expires.
  std::optional<Clock::time_point> expire(Clock::time_point now);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string window;
    Clock::time_point expires;
    std::vector<std::uint8_t> bytes;
  };

  void drop_expired(Clock::time_point now);
  Entry* find(std::string_view window, std::string_view reference, Clock::time_point now);
  static std::expected<void, Refusal> read_into(Entry& entry, const Reader& read);

  std::map<std::string, Entry, std::less<>> entries_;
};

// Puts each argument's bytes in place of the first string value of `arguments` equal to its
// reference, as the packed byte list the reader makes of a list of byte values. A reference that
// stands nowhere is dropped, and any further string equal to it stays a string.
void place_binary_arguments(json::Json& arguments, std::vector<BinaryArgument> binary);

}  // namespace zelvo::shell
