#pragma once
// A growable byte buffer for encoders: appends are unchecked writes once room has been made, so the hot path of an
// encoder is a capacity test and a few stores.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace kelvane {

[[noreturn]] void byte_buffer_out_of_memory() noexcept;

class ByteBuffer {
public:
    ByteBuffer() noexcept = default;
    ByteBuffer(ByteBuffer&&) noexcept = default;
    ByteBuffer& operator=(ByteBuffer&&) noexcept = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Grows the buffer by `count` bytes and returns where they start; the caller fills them.
    char* extend(std::size_t count) {
        if (capacity_ - size_ < count) grow(count);
        char* at = data_.get() + size_;
        size_ += count;
        return at;
    }

    void append(const void* bytes, std::size_t count) {
        if (count != 0) std::memcpy(extend(count), bytes, count);
    }
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    void push_back(char byte) {
        if (size_ == capacity_) grow(1);
        data_.get()[size_++] = byte;
    }

    void reserve(std::size_t total) {
        if (total > capacity_) grow(total - size_);
    }
    void clear() noexcept { size_ = 0; }

    const char* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {data_.get(), size_}; }

private:
    struct Free {
        void operator()(char* bytes) const noexcept { std::free(bytes); }
    };

    void grow(std::size_t extra) {
        std::size_t wanted = capacity_ < initial_capacity ? initial_capacity : capacity_ * 2;
        if (wanted < size_ + extra) wanted = size_ + extra;
        char* grown = static_cast<char*>(std::realloc(data_.get(), wanted));
        if (grown == nullptr) byte_buffer_out_of_memory();
        (void)data_.release();
        data_.reset(grown);
        capacity_ = wanted;
    }

    static constexpr std::size_t initial_capacity = 256;

    std::unique_ptr<char, Free> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace kelvane
