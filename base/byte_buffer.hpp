#pragma once
// A growable byte buffer for large downloads. It grows with realloc, which glibc serves for large blocks
// by remapping pages rather than copying them, so growing never holds two copies of the content.
#include <cstddef>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace base {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer() { std::free(data_); }
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Room for `capacity` bytes when memory allows; a refusal is no error (append grows as it must).
  void try_reserve(std::size_t capacity);
  // Running out of memory is fatal.
  void append(std::string_view bytes);
  void clear();

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace base
