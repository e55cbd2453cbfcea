/*
 * Keeps its bytes in one realloc'd block: try_reserve grows it when it can, append grows it on
 * demand and aborts on failure, and clear gives the memory back.
 */
#include "base/byte_buffer.hpp"

#include <cstring>

#include "base/error.hpp"

namespace base {

void ByteBuffer::try_reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  if (auto* grown = static_cast<char*>(std::realloc(data_, capacity))) {
    data_ = grown;
    capacity_ = capacity;
  }
}

void ByteBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > capacity_ - size_) {
    const std::size_t needed = size_ + bytes.size();
    if (needed < size_) fatal("byte buffer: size overflow");
    // The first growth jumps to 64 KiB, later ones add half: 64 KiB grows to 96 KiB, unless the
    // append alone needs more.
    std::size_t capacity = capacity_ < 64 * 1024 ? 64 * 1024 : capacity_ + capacity_ / 2;
    if (capacity < needed) capacity = needed;
    auto* grown = static_cast<char*>(std::realloc(data_, capacity));
    if (!grown) fatal("byte buffer: out of memory");
    data_ = grown;
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void ByteBuffer::clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

}  // namespace base
