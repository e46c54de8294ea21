#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace nvfuzz {

// Numbers and choices taken from the front of a fuzzer's input; zeros once it runs out, so
// that every input is a valid sequence. (libFuzzer's own FuzzedDataProvider needs clang's
// headers; the replay build uses any compiler.)
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t remaining() const { return m_size; }

    template <typename T>
    T Integral() {
        static_assert(std::is_integral_v<T>);
        std::make_unsigned_t<T> bits = 0;
        const size_t n = m_size < sizeof bits ? m_size : sizeof bits;
        std::memcpy(&bits, m_data, n);
        m_data += n;
        m_size -= n;
        return T(bits);
    }

    // A number from min to max, both included.
    template <typename T>
    T InRange(T min, T max) {
        const uint64_t span = uint64_t(max) - uint64_t(min);
        uint64_t raw = 0;
        for (uint64_t left = span; left != 0 && m_size > 0; left >>= 8, ++m_data, --m_size) raw = raw << 8 | *m_data;
        return T(uint64_t(min) + (span == UINT64_MAX ? raw : raw % (span + 1)));
    }

    bool Bool() { return Integral<uint8_t>() & 1; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

}  // namespace nvfuzz
