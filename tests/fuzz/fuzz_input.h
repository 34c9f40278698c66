// The fuzzers' view of an input: bytes taken from the front, zeros once it
// runs out (so every input, however short, drives a whole run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    bool Empty() const { return left_ == 0; }
    size_t Left() const { return left_; }
    uint8_t Byte() {
        if (left_ == 0) return 0;
        --left_;
        return *data_++;
    }
    // Little-endian; the bytes are taken in order (the operands of one
    // expression would be taken in whatever order the compiler likes).
    uint16_t U16() {
        const uint16_t low = Byte();
        return static_cast<uint16_t>(low | Byte() << 8);
    }
    uint32_t U32() {
        const uint32_t low = U16();
        return low | static_cast<uint32_t>(U16()) << 16;
    }
    // One of count choices (count > 0).
    uint32_t Pick(uint32_t count) { return Byte() % count; }
    // Copies up to n bytes into out, zero-filling what the input lacks.
    void Fill(void* out, size_t n) {
        const size_t take = n < left_ ? n : left_;
        if (take != 0) std::memcpy(out, data_, take);
        if (take < n) std::memset(static_cast<uint8_t*>(out) + take, 0, n - take);
        data_ += take;
        left_ -= take;
    }

  private:
    const uint8_t* data_;
    size_t left_;
};
