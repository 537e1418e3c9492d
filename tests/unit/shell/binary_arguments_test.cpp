// Bytes sent ahead of a call: the one-use references, their window, their lifetime, the cap on
// what is kept, a window's room and what frees it, and how the bytes are put back into the
// arguments the commands read.

#include "shell/binary_arguments.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "quorvane_client/quorvane_client.hpp"

namespace zelvo::shell {
namespace {

using Clock = BinaryArgumentTable::Clock;
using Refusal = BinaryArgumentTable::Refusal;
using Bytes = std::vector<std::uint8_t>;

// Drives BinaryArgumentTable through open, append, take, drop, drop_window and expire with
// in-memory bodies, then checks place_binary_arguments on parsed JSON. A reference comes from open
// with a window's first piece. Further pieces are appended under the same window and reference,
// and take hands the joined bytes over once. Every call gets an explicit time point offset from
// kStart, so lifetimes are tested without waiting. The last two tests swap reference strings in a
// JSON value for byte buffers and decode the result as a command would.
const Clock::time_point kStart{};

// Deterministic bytes for equality checks: byte i is (i * 31 + seed) & 255, so pattern(3) is {0,
// 31, 62} and pattern(2, 7) is {7, 38}.
Bytes pattern(std::size_t size, std::uint8_t seed = 0) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) & 255);
  return bytes;
}

// A request body as the upload route reads it: each read fills what it is given until the end.
BinaryArgumentTable::Reader body(const Bytes& source, std::size_t* reads = nullptr) {
  // The read position lives behind a shared pointer so every copy of the returned reader advances
  // the same offset; `source` is captured by reference and must outlive the reader.
  auto at = std::make_shared<std::size_t>(0);
  return [&source, at, reads](std::span<std::uint8_t> room) -> std::optional<std::size_t> {
    // Counts every call, so a test can show that a body was never read at all.
    if (reads) ++*reads;
    // Copies no more than the room holds; once the offset reaches the end this is 0, so a read
    // past the end returns 0 rather than an empty optional.
    const std::size_t n = std::min(room.size(), source.size() - *at);
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(*at), n, room.begin());
    *at += n;
    return n;
  };
}

// Why the table refused, or nothing when it did not.
template <typename Result>
std::optional<Refusal> refusal(const Result& result) {
  // A result that converts to true holds a value, so there is no refusal to report.
  if (result) return std::nullopt;
  return result.error();
}

// An empty optional is a failed read, as opposed to the 0 that `body` returns at its end; the
// table answers it with Refusal::Unreadable.
const BinaryArgumentTable::Reader kBroken = [](std::span<std::uint8_t>) {
  return std::optional<std::size_t>();
};

TEST(BinaryArgumentTable, PiecesJoinIntoOneArgumentThatOneCallTakes) {
  // Pieces of uneven sizes, the last one short, so every boundary of the reads is crossed.
  const Bytes whole = pattern(3 * 1048576 + 12345);
  // The cuts give pieces of 1048576, 1, 1451423 and 658073 bytes, which add up to the 3158073
  // bytes of `whole`.
  const std::vector<std::size_t> cuts = {0, 1048576, 1048577, 2500000, whole.size()};
  std::vector<Bytes> pieces;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
    pieces.emplace_back(whole.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                        whole.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1]));

  BinaryArgumentTable table;
  // Only the first piece goes to open, with the full size declared; the rest must be appended
  // under the same window and reference.
  const auto reference = table.open("main", whole.size(), body(pieces[0]), kStart);
  ASSERT_TRUE(reference);
  // The reference handed out is expected to be 36 characters long.
  EXPECT_EQ(reference->size(), 36u);
  for (std::size_t i = 1; i < pieces.size(); ++i)
    ASSERT_TRUE(table.append("main", *reference, body(pieces[i]), kStart));

  EXPECT_FALSE(table.take("avatar", *reference, kStart)) << "another window's reference";
  const auto taken = table.take("main", *reference, kStart);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, whole);
  // The size the page gave was room enough: the buffer never grew past it.
  EXPECT_EQ(taken->capacity(), whole.size() + 1);
  EXPECT_FALSE(table.take("main", *reference, kStart)) << "a reference serves one call";
  EXPECT_FALSE(table.append("main", *reference, body(pieces[0]), kStart));
  // A successful take removes the entry, so the table counts nothing afterwards.
  EXPECT_EQ(table.size(), 0u);
}

TEST(BinaryArgumentTable, EmptyArgumentsAndDistinctReferences) {
  BinaryArgumentTable table;
  const Bytes none;
  const auto a = table.open("main", 0, body(none), kStart);
  const auto b = table.open("main", 0, body(none), kStart);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // Each empty argument is still its own entry and yields an empty buffer, not a refusal.
  EXPECT_EQ(table.take("main", *a, kStart), Bytes());
  EXPECT_EQ(table.take("main", *b, kStart), Bytes());
}

TEST(BinaryArgumentTable, KeepsNoMoreThanOneByteOverTheLargestAttachment) {
  const std::size_t cap = BinaryArgumentTable::kKeptBytes;
  // 5000 bytes more than the table keeps, so every case must lose exactly that tail.
  const Bytes over = pattern(cap + 5000, 7);
  struct Case {
    const char* what;
    std::size_t said;
    std::vector<std::size_t> pieces;
  };
  // The declared size is exact, 1, or the largest size_t, so neither the declared size nor the
  // number of pieces may decide how much is kept; the four pieces add up to over.size().
  const std::vector<Case> cases = {
      {"said truthfully, one body", over.size(), {over.size()}},
      {"said too little, many pieces", 1, {1048576, 1048576, 5000000, over.size() - 7097152}},
      {"said far too much", std::size_t(-1), {over.size()}},
  };
  for (const Case& c : cases) {
    BinaryArgumentTable table;
    std::vector<Bytes> pieces;
    std::size_t at = 0;
    for (std::size_t n : c.pieces) {
      pieces.emplace_back(over.begin() + static_cast<std::ptrdiff_t>(at),
                          over.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    }
    const auto reference = table.open("main", c.said, body(pieces[0]), kStart);
    ASSERT_TRUE(reference) << c.what;
    for (std::size_t i = 1; i < pieces.size(); ++i)
      ASSERT_TRUE(table.append("main", *reference, body(pieces[i]), kStart)) << c.what;
    const auto taken = table.take("main", *reference, kStart);
    ASSERT_TRUE(taken) << c.what;
    EXPECT_EQ(taken->size(), cap) << c.what;
    // What is kept is the leading cap bytes in order: the overflow is cut from the end, not the
    // start.
    EXPECT_TRUE(std::equal(taken->begin(), taken->end(), over.begin())) << c.what;
    // Even when told size_t(-1), the buffer is never reserved past the cap.
    EXPECT_LE(taken->capacity(), cap) << c.what;
  }
}

TEST(BinaryArgumentTable, AnUnreadableBodyLeavesNoReference) {
  BinaryArgumentTable table;
  // A failed read during open creates no entry at all.
  EXPECT_EQ(refusal(table.open("main", 10, kBroken, kStart)), Refusal::Unreadable);
  EXPECT_EQ(table.size(), 0u);
  const Bytes piece = pattern(10);
  const auto reference = table.open("main", 20, body(piece), kStart);
  ASSERT_TRUE(reference);
  // Appending needs a reference the table knows; a made-up one is Unknown, not Unreadable.
  EXPECT_EQ(refusal(table.append("main", "no-such-reference", body(piece), kStart)),
            Refusal::Unknown);
  // The failing append discards the whole reference, not only the piece, as the take below
  // confirms.
  EXPECT_EQ(refusal(table.append("main", *reference, kBroken, kStart)), Refusal::Unreadable);
  EXPECT_FALSE(table.take("main", *reference, kStart)) << "half an argument is never handed on";
}

TEST(BinaryArgumentTable, AWindowKeepsNoMoreReferencesThanOneMessageCarries) {
  const Bytes piece = pattern(5, 1);
  const auto life = BinaryArgumentTable::kLifetime;
  const Clock::time_point later = kStart + std::chrono::seconds(2);
  struct Case {
    const char* what;
    // Frees the room of `main`'s first reference (its third has been taken, and the window holds
    // a newer one; `avatar` holds one); answers when the next one is opened.
    std::function<Clock::time_point(BinaryArgumentTable&, const std::vector<std::string>& mains)>
        free;
  };
  // In the expiry case, opening at kStart + life finds mains[0], opened at kStart, already expired
  // although expire() never ran.
  const std::vector<Case> cases = {
      {"taken by a call",
       [&](BinaryArgumentTable& table, const std::vector<std::string>& mains) {
         EXPECT_EQ(table.take("main", mains[0], later), piece);
         return later;
       }},
      {"expired, with no timer run",
       [&](BinaryArgumentTable&, const std::vector<std::string>&) { return kStart + life; }},
      {"its page gone",
       [&](BinaryArgumentTable& table, const std::vector<std::string>&) {
         table.drop_window("main");
         return later;
       }},
      {"given back by a failed call",
       [&](BinaryArgumentTable& table, const std::vector<std::string>& mains) {
         EXPECT_FALSE(table.drop("avatar", mains[0], later)) << "another window's reference";
         EXPECT_FALSE(table.drop("main", mains[2], later)) << "a reference taken before";
         // Four entries: the window's references, refilled after one take and one open, plus
         // `avatar`'s one.
         EXPECT_EQ(table.size(), 4u);
         EXPECT_TRUE(table.drop("main", mains[0], later));
         EXPECT_EQ(table.size(), 3u) << "that reference alone";
         EXPECT_FALSE(table.drop("main", mains[0], later)) << "given back once";
         return later;
       }},
  };
  for (const Case& c : cases) {
    BinaryArgumentTable table;
    // Made a second apart: only the first has expired at kStart + life.
    std::vector<std::string> mains;
    for (std::size_t i = 0; i < BinaryArgumentTable::kWindowReferences; ++i) {
      const auto reference = table.open("main", piece.size(), body(piece),
                                        kStart + static_cast<int>(i) * std::chrono::seconds(1));
      ASSERT_TRUE(reference) << c.what;
      mains.push_back(*reference);
    }
    std::size_t reads = 0;
    // With the window full, open refuses before touching the body, as the read counter shows.
    EXPECT_EQ(refusal(table.open("main", piece.size(), body(piece, &reads), later)), Refusal::Full)
        << c.what;
    EXPECT_EQ(reads, 0u) << c.what << ": a refused body is not read";
    // Taking one reference frees exactly one place, so the open right after succeeds.
    EXPECT_EQ(table.take("main", mains[2], later), piece) << c.what << ": the refusal took nothing";
    ASSERT_TRUE(table.open("main", piece.size(), body(piece), later)) << c.what;
    ASSERT_TRUE(table.open("avatar", piece.size(), body(piece), later))
        << c.what << ": another window has its own room";
    // The limit counts references, not bytes: even a zero-byte open is refused.
    EXPECT_EQ(refusal(table.open("main", 0, body(Bytes()), later)), Refusal::Full) << c.what;

    // Each case frees mains[0]'s room in its own way and returns the time at which to open again.
    const Clock::time_point next = c.free(table, mains);
    const auto again = table.open("main", piece.size(), body(piece), next);
    ASSERT_TRUE(again) << c.what << ": the room is free at once";
    EXPECT_EQ(table.take("main", *again, next), piece) << c.what;
  }
}

TEST(BinaryArgumentTable, AWindowsBytesSummedStayWithinOneMessage) {
  // The largest attachments a message may carry, each sent past the cap, fit a window; what it
  // keeps then is one message's worth, and nothing more is taken.
  const Bytes over = pattern(BinaryArgumentTable::kKeptBytes + 100, 9);
  // Each body is kKeptBytes + 100 bytes, and every reference receives it twice, so each one
  // overflows the cap.
  BinaryArgumentTable table;
  std::vector<std::string> references;
  for (std::size_t i = 0; i < BinaryArgumentTable::kWindowReferences; ++i) {
    const auto reference = table.open("main", over.size(), body(over), kStart);
    ASSERT_TRUE(reference);
    EXPECT_TRUE(table.append("main", *reference, body(over), kStart));
    references.push_back(*reference);
  }
  // The window is full by count, so even one byte is refused.
  EXPECT_EQ(refusal(table.open("main", 1, body(Bytes(1)), kStart)), Refusal::Full);
  std::size_t kept = 0;
  for (const std::string& reference : references)
    kept += table.take("main", reference, kStart)->size();
  // Summed, the window holds exactly its reference count times the cap, however much was sent.
  EXPECT_EQ(kept, BinaryArgumentTable::kWindowReferences * BinaryArgumentTable::kKeptBytes);
}

TEST(BinaryArgumentTable, ReferencesDieWithTheirTimeAndTheirWindowsPage) {
  const Bytes piece = pattern(3);
  const auto life = BinaryArgumentTable::kLifetime;
  BinaryArgumentTable table;
  // Two references in `main` half a lifetime apart, and one in `avatar` opened at kStart.
  const auto early = table.open("main", 3, body(piece), kStart);
  const auto later = table.open("main", 3, body(piece), kStart + life / 2);
  const auto avatars = table.open("avatar", 3, body(piece), kStart);
  ASSERT_TRUE(early && later && avatars);

  // expire returns the earliest deadline still pending: 1 ms before the end nothing goes, and the
  // answer is kStart + life.
  EXPECT_EQ(table.expire(kStart + life - std::chrono::milliseconds(1)), kStart + life);
  EXPECT_EQ(table.size(), 3u);
  // Taking checks the time itself: a late timer changes nothing.
  EXPECT_FALSE(table.take("main", *early, kStart + life));
  // At exactly kStart + life both entries opened at kStart are gone, so a lifetime's end counts as
  // expired; the next deadline is that of the later `main` reference.
  EXPECT_EQ(table.expire(kStart + life), kStart + life / 2 + life);
  EXPECT_EQ(table.size(), 1u);

  BinaryArgumentTable pages;
  const auto mains = pages.open("main", 3, body(piece), kStart);
  const auto kept = pages.open("avatar", 3, body(piece), kStart);
  // Dropping a window removes that window's references only.
  pages.drop_window("main");
  EXPECT_FALSE(pages.take("main", *mains, kStart));
  EXPECT_EQ(pages.take("avatar", *kept, kStart), piece);
  // With nothing left, expire has no next deadline to report.
  EXPECT_EQ(pages.expire(kStart), std::nullopt);
}

// Takes the list by value so each buffer can be moved out rather than copied.
std::vector<BinaryArgument> arguments(std::vector<std::pair<std::string, Bytes>> list) {
  std::vector<BinaryArgument> out;
  for (auto& [reference, bytes] : list)
    out.push_back({reference, std::move(bytes)});
  return out;
}

TEST(PlaceBinaryArguments, CommandsReadTheBytesAsIfTheyHadComeAsByteLists) {
  using quorvane_client::VexaDesktopMediaInput;
  const Bytes photo = pattern(70000, 3);
  const Bytes text = {'o', 'i', '\n'};
  // The object form, the array form and an empty attachment, next to what a list of byte values
  // gives the same reader.
  auto parsed = json::parse(
      R"({"content":"ref-c","attachments":[{"name":"a.png","mimeType":"image/png","bytes":"ref-a"},)"
      R"(["b.txt","text/plain","ref-b"],{"name":"c","mimeType":"text/plain","bytes":"ref-c"}]})");
  ASSERT_TRUE(parsed);
  // ref-a and ref-b each stand once; ref-c stands twice, in `content` and in attachment [2].
  place_binary_arguments(*parsed, arguments({{"ref-a", photo}, {"ref-b", text}, {"ref-c", {}}}));

  // "ref-c" first stands in `content`: that is where it goes, and the attachment keeps the text.
  EXPECT_TRUE((*parsed)["content"].is_binary());
  auto attachments =
      json::decode<std::vector<VexaDesktopMediaInput>>(std::move((*parsed)["attachments"]));
  // Decoding fails because attachment [2] still carries the text "ref-c", and the error names that
  // index.
  ASSERT_FALSE(attachments);
  EXPECT_NE(attachments.error().find("[2]"), std::string::npos) << attachments.error();

  auto fine = json::parse(
      R"([{"name":"a.png","mimeType":"image/png","bytes":"ref-a"},["b.txt","text/plain","ref-b"],)"
      R"({"name":"c","mimeType":"text/plain","bytes":"ref-c"},["d","text/plain",[1,2]]])");
  ASSERT_TRUE(fine);
  // The "unused" argument matches no text and is ignored; the literal byte list in entry [3] is
  // left as it is.
  place_binary_arguments(
      *fine, arguments({{"ref-a", photo}, {"ref-b", text}, {"ref-c", {}}, {"unused", {9}}}));
  const auto read = json::decode<std::vector<VexaDesktopMediaInput>>(std::move(*fine));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 4u);
  EXPECT_EQ((*read)[0].name, "a.png");
  EXPECT_EQ((*read)[0].bytes, photo);
  EXPECT_EQ((*read)[1].bytes, text);
  EXPECT_EQ((*read)[2].bytes, Bytes());
  // Bytes placed from a reference decode the same way as this literal list.
  EXPECT_EQ((*read)[3].bytes, Bytes({1, 2}));
}

TEST(PlaceBinaryArguments, TextsThatNameNoArgumentStayTexts) {
  auto parsed = json::parse(R"({"content":"ref-a","note":"ref-b","list":["ref-a"]})");
  ASSERT_TRUE(parsed);
  // With no arguments, the value is left unchanged.
  place_binary_arguments(*parsed, {});
  EXPECT_EQ(json::to_text(*parsed), R"({"content":"ref-a","note":"ref-b","list":["ref-a"]})");
  place_binary_arguments(*parsed, arguments({{"ref-a", {5}}}));
  // Only the first occurrence, in `content`, is replaced, and the bytes print as a JSON list of
  // numbers; `note` and `list` keep their text.
  EXPECT_EQ(json::to_text(*parsed), R"({"content":[5],"note":"ref-b","list":["ref-a"]})");
}

}  // namespace
}  // namespace zelvo::shell
