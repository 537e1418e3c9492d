/*
 * Zeroes memory through libsodium's sodium_memzero and implements WipingBuffer, a byte block that
 * leaves no copy of its contents behind when it grows, shrinks or is freed. Each block is
 * allocated one byte longer than its capacity and starts zeroed, and every operation keeps the
 * bytes past size at zero. Moves hand the block over and leave the source empty.
 */
#include "base/secret.hpp"

#include "base/sodium_init.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace zelvo {

void ensure_sodium() {
  // sodium_init only fails when no random source exists, which nothing here can work without.
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();
    return true;
  }();
  (void)ready;
}

void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) sodium_memzero(data, size);
}

void wipe(std::string& text) noexcept {
  wipe(text.data(), text.size());
}

void wipe(std::span<std::uint8_t> bytes) noexcept {
  wipe(bytes.data(), bytes.size());
}

namespace detail {

WipingBuffer::WipingBuffer(const void* data, std::size_t size) {
  append(data, size);
}

WipingBuffer::~WipingBuffer() {
  release();
}

WipingBuffer::WipingBuffer(WipingBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

WipingBuffer& WipingBuffer::operator=(WipingBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void WipingBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto* block = static_cast<unsigned char*>(::operator new(capacity + 1));
  // Zeroing the whole new block, extra byte included, is what lets resize() and clear() rely on
  // bytes past size being zero.
  std::memset(block, 0, capacity + 1);
  if (data_ != nullptr) {
    std::memcpy(block, data_, size_);
    // The old block is wiped in full, extra byte included, before it is freed.
    wipe(data_, capacity_ + 1);
    ::operator delete(data_);
  }
  data_ = block;
  capacity_ = capacity;
}

void WipingBuffer::resize(std::size_t size) {
  if (size > capacity_) reserve(size);
  if (size < size_) {
    wipe(data_ + size, size_ - size);
  }
  // Bytes past the old size are already zero: blocks start zeroed and shrinking wipes.
  size_ = size;
}

void WipingBuffer::append(const void* data, std::size_t size) {
  if (size == 0) return;
  // Growth at least doubles: with capacity 8 holding 6 bytes, appending 5 reserves 16.
  if (size_ + size > capacity_) reserve(std::max(size_ + size, capacity_ * 2));
  std::memcpy(data_ + size_, data, size);
  size_ += size;
}

void WipingBuffer::clear() noexcept {
  // Only the used bytes need wiping, since the rest of the block is already zero; the block stays
  // allocated for reuse.
  if (data_ != nullptr) wipe(data_, size_);
  size_ = 0;
}

void WipingBuffer::release() noexcept {
  if (data_ != nullptr) {
    wipe(data_, capacity_ + 1);
    ::operator delete(data_);
  }
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace detail
}  // namespace zelvo
