// The reference for the bridge measurement: the same command arguments as JSON text, read with
// nothing but a std::from_chars loop into a byte buffer. Prints the best of five in ms.
//   from_chars_byte_list BYTE_COUNT

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'485'760;
  std::string text =
      R"({"content":"","attachments":[{"name":"a.bin","mimeType":"application/octet-stream","bytes":[)";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ',';
    text += std::to_string((i * 31) & 255);
  }
  text += "]}]}";
  double best = 1e300;
  std::size_t sum = 0;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(count);
    const char* at = text.data() + text.find('[', text.find("bytes")) + 1;
    const char* end = text.data() + text.size();
    while (at < end && *at != ']') {
      unsigned value = 0;
      auto [next, error] = std::from_chars(at, end, value);
      if (error != std::errc()) return 1;
      bytes.push_back(static_cast<std::uint8_t>(value));
      at = next + (*next == ',' ? 1 : 0);
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    best = ms < best ? ms : best;
    sum += bytes.size();
  }
  std::printf("%.1f %zu\n", best, text.size());
  return sum == 5 * count ? 0 : 1;
}
