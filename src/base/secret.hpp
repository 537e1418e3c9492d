#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelvo {

// Overwrites memory with zeros in a way the compiler cannot drop.
void wipe(void* data, std::size_t size) noexcept;
void wipe(std::string& text) noexcept;
void wipe(std::span<std::uint8_t> bytes) noexcept;

namespace detail {

// Heap buffer that zeroes every block it gives back, on release and when growing.
// Always keeps one extra zero byte after the content so text can be handed out NUL-terminated.
class WipingBuffer {
 public:
  WipingBuffer() noexcept = default;
  WipingBuffer(const void* data, std::size_t size);
  ~WipingBuffer();
  WipingBuffer(WipingBuffer&& other) noexcept;
  WipingBuffer& operator=(WipingBuffer&& other) noexcept;
  WipingBuffer(const WipingBuffer&) = delete;
  WipingBuffer& operator=(const WipingBuffer&) = delete;

  unsigned char* data() noexcept { return data_ ? data_ : empty_; }
  const unsigned char* data() const noexcept { return data_ ? data_ : empty_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }

  void reserve(std::size_t capacity);
  void resize(std::size_t size);  // new bytes are zero
  void append(const void* data, std::size_t size);
  void clear() noexcept;  // wipes the content, keeps the block
  void release() noexcept;

 private:
  static inline unsigned char empty_[1] = {0};
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // usable bytes, not counting the terminator
};

}  // namespace detail

// Move-only bytes that are wiped when released and on every reallocation.
class SecretBytes {
 public:
  SecretBytes() noexcept = default;
  explicit SecretBytes(std::size_t size) { buffer_.resize(size); }
  static SecretBytes copy_of(std::span<const std::uint8_t> bytes) {
    SecretBytes out;
    out.append(bytes);
    return out;
  }

  std::uint8_t* data() noexcept { return buffer_.data(); }
  const std::uint8_t* data() const noexcept { return buffer_.data(); }
  std::size_t size() const noexcept { return buffer_.size(); }
  bool empty() const noexcept { return buffer_.size() == 0; }
  std::span<std::uint8_t> span() noexcept { return {data(), size()}; }
  std::span<const std::uint8_t> span() const noexcept { return {data(), size()}; }
  std::uint8_t& operator[](std::size_t i) noexcept { return data()[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data()[i]; }

  void reserve(std::size_t capacity) { buffer_.reserve(capacity); }
  void resize(std::size_t size) { buffer_.resize(size); }
  void append(std::span<const std::uint8_t> bytes) { buffer_.append(bytes.data(), bytes.size()); }
  void clear() noexcept { buffer_.clear(); }

 private:
  detail::WipingBuffer buffer_;
};

// Move-only text that is wiped when released and on every reallocation.
class SecretString {
 public:
  SecretString() noexcept = default;
  explicit SecretString(std::string_view text) { append(text); }
  // Takes the text and wipes the source.
  static SecretString take(std::string&& text) {
    SecretString out(text);
    wipe(text);
    text.clear();
    return out;
  }

  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(buffer_.data()), buffer_.size()};
  }
  const char* c_str() const noexcept { return reinterpret_cast<const char*>(buffer_.data()); }
  std::size_t size() const noexcept { return buffer_.size(); }
  bool empty() const noexcept { return buffer_.size() == 0; }

  void reserve(std::size_t capacity) { buffer_.reserve(capacity); }
  void append(std::string_view text) { buffer_.append(text.data(), text.size()); }
  void push_back(char c) { buffer_.append(&c, 1); }
  void clear() noexcept { buffer_.clear(); }

  friend bool operator==(const SecretString& a, std::string_view b) noexcept {
    return a.view() == b;
  }

 private:
  detail::WipingBuffer buffer_;
};

}  // namespace zelvo
