#include "JpegHuffman.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace nv::writer {
namespace {

// Natural index of the k-th coefficient in zigzag order.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                                 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                                 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Bits of a value's magnitude: JPEG's size category, at most 15 here (16-bit coefficients).
size_t Size(int value) { return size_t(std::min(15, int(std::bit_width(unsigned(std::abs(value)))))); }

constexpr int kMaxDcSize = 11;  // baseline, 8-bit samples
constexpr int kMaxAcSize = 10;

}  // namespace

void SymbolCounts::AddBlock(const JCOEF* block, int* lastDc) {
    ++dc[Size(block[0] - *lastDc)];
    *lastDc = block[0];
    size_t run = 0;
    for (size_t k = 1; k < 64; ++k) {
        const int value = block[kZigzag[k]];
        if (value == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16) ++ac[0xF0];
        ++ac[run << 4 | Size(value)];
        run = 0;
    }
    if (run > 0) ++ac[0x00];
}

void SymbolCounts::AddEverySymbol() {
    for (int size = 0; size <= kMaxDcSize; ++size) ++dc[size_t(size)];
    ++ac[0x00];
    ++ac[0xF0];
    for (size_t run = 0; run < 16; ++run)
        for (size_t size = 1; size <= kMaxAcSize; ++size) ++ac[run << 4 | size];
}

HuffmanTable OptimalTable(const std::array<uint64_t, 256>& counts) {
    // Annex K.2: join the two least frequent trees until one is left, then cut codes longer
    // than 16 bits. A 257th symbol counted once keeps any code from being all ones.
    constexpr int kSymbols = 257;
    uint64_t freq[kSymbols];
    int codeSize[kSymbols] = {};
    int others[kSymbols];
    std::copy(counts.begin(), counts.end(), freq);
    freq[256] = 1;
    std::fill(std::begin(others), std::end(others), -1);
    constexpr uint64_t kGone = ~uint64_t(0);
    for (uint64_t& f : freq)
        if (f == 0) f = kGone;  // takes no part
    while (true) {
        // The least frequent, then the next; ties go to the higher symbol, as libjpeg does.
        int c1 = -1, c2 = -1;
        uint64_t v1 = kGone, v2 = kGone;
        for (int i = 0; i < kSymbols; ++i) {
            if (freq[i] == kGone) continue;
            if (freq[i] <= v1) {
                v2 = v1, c2 = c1;
                v1 = freq[i], c1 = i;
            } else if (freq[i] <= v2) {
                v2 = freq[i], c2 = i;
            }
        }
        if (c2 < 0) break;
        freq[c1] += freq[c2];
        freq[c2] = kGone;
        ++codeSize[c1];
        while (others[c1] >= 0) {
            c1 = others[c1];
            ++codeSize[c1];
        }
        others[c1] = c2;
        ++codeSize[c2];
        while (others[c2] >= 0) {
            c2 = others[c2];
            ++codeSize[c2];
        }
    }
    // Codes of each length. Counts below 2^64 make no tree deeper than 93 levels (a deeper
    // one needs Fibonacci-growing counts).
    constexpr int kDeepest = 127;
    int bits[kDeepest + 1] = {};
    for (int& size : codeSize) {
        size = std::min(size, kDeepest);
        if (size) ++bits[size];
    }
    // Longer than 16 bits: a pair of the longest codes becomes one shorter code and frees the
    // prefix of a code one shorter than the new one.
    for (int i = kDeepest; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            ++bits[i - 1];
            bits[j + 1] += 2;
            --bits[j];
        }
    }
    // The reserved symbol holds the longest code.
    int longest = 16;
    while (longest > 0 && bits[longest] == 0) --longest;
    if (longest > 0) --bits[longest];

    HuffmanTable table;
    for (int i = 1; i <= 16; ++i) table.bits[i] = uint8_t(bits[i]);
    size_t at = 0;
    for (int length = 1; length <= kDeepest; ++length)
        for (int symbol = 0; symbol < 256; ++symbol)
            if (codeSize[symbol] == length) table.values[at++] = uint8_t(symbol);
    return table;
}

}  // namespace nv::writer
