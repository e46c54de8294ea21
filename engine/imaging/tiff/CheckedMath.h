#pragma once

// Sizes computed from numbers a file declares: every product is checked, because a page
// that claims 4 billion columns of 64-bit samples must be refused, not wrapped around.

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace nv {

// The product of the factors; nullopt when it does not fit 64 bits.
constexpr std::optional<uint64_t> CheckedProduct(std::initializer_list<uint64_t> factors) {
    uint64_t result = 1;
    for (const uint64_t factor : factors) {
        if (__builtin_mul_overflow(result, factor, &result)) return std::nullopt;
    }
    return result;
}

// The sum; nullopt when it does not fit 64 bits.
constexpr std::optional<uint64_t> CheckedSum(uint64_t a, uint64_t b) {
    uint64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) return std::nullopt;
    return result;
}

// a / b rounded up; b must not be 0.
constexpr uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// a rounded up to a multiple of unit (unit > 0); nullopt when that does not fit 64 bits.
constexpr std::optional<uint64_t> RoundUp(uint64_t a, uint64_t unit) {
    return CheckedProduct({CeilDiv(a, unit), unit});
}

// Bytes of `count` items of `bits` bits each, padded to a whole byte; nullopt on overflow.
constexpr std::optional<uint64_t> PackedBytes(uint64_t count, uint64_t bits) {
    const auto total = CheckedProduct({count, bits});
    if (!total) return std::nullopt;
    return CeilDiv(*total, 8);
}

}  // namespace nv
