// Huffman tables made for a page: every counted symbol gets a code, no code is longer than
// 16 bits or all ones, frequent symbols get short codes; and the symbols a block yields.

#include "JpegHuffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using nv::writer::HuffmanTable;
using nv::writer::OptimalTable;
using nv::writer::SymbolCounts;

// Code length of each symbol of the table (0: none), and whether its codes are a valid
// JPEG table: lengths 1..16, fewer codes than a full tree (the all-ones code is unused).
std::vector<int> Lengths(const HuffmanTable& table, bool* valid) {
    std::vector<int> lengths(256, 0);
    double kraft = 0;
    size_t at = 0;
    for (int length = 1; length <= 16; ++length)
        for (int i = 0; i < table.bits[length]; ++i, ++at) {
            lengths[table.values[at]] = length;
            kraft += 1.0 / double(1 << length);
        }
    *valid = at > 0 && kraft < 1.0 && table.bits[0] == 0;
    return lengths;
}

TEST(JpegHuffman, TablesCodeEveryCountedSymbolWithinSixteenBits) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint64_t>> counts;  // symbol, count
        bool cut;  // codes were cut to 16 bits: equally deep symbols may then differ by a bit
    };
    std::vector<std::pair<int, uint64_t>> fibonacci;  // a tree far deeper than 16 levels
    uint64_t a = 1, b = 1;
    for (int symbol = 0; symbol < 60; ++symbol, std::swap(a, b), b += a) fibonacci.push_back({symbol, a});
    std::vector<std::pair<int, uint64_t>> all;
    for (int symbol = 0; symbol < 256; ++symbol) all.push_back({symbol, uint64_t(symbol % 7 + 1)});
    const Case cases[] = {
        {"one symbol", {{5, 10}}, false},
        {"two symbols", {{0, 1}, {255, 1000}}, false},
        {"skewed", {{1, 1000000}, {2, 1}, {3, 1}, {4, 1}, {0xF0, 3}}, false},
        {"fibonacci", fibonacci, true},
        {"every symbol", all, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<uint64_t, 256> counts{};
        for (const auto& [symbol, n] : c.counts) counts[size_t(symbol)] = n;
        bool valid = false;
        const std::vector<int> lengths = Lengths(OptimalTable(counts), &valid);
        EXPECT_TRUE(valid);
        for (int symbol = 0; symbol < 256; ++symbol) {
            EXPECT_EQ(lengths[size_t(symbol)] > 0, counts[size_t(symbol)] > 0) << symbol;
            // A more frequent symbol never gets a longer code.
            for (int other = 0; other < 256; ++other) {
                if (counts[size_t(symbol)] > counts[size_t(other)] && counts[size_t(other)] > 0) {
                    EXPECT_LE(lengths[size_t(symbol)], lengths[size_t(other)] + (c.cut ? 1 : 0))
                        << symbol << " vs " << other;
                }
            }
        }
    }
}

TEST(JpegHuffman, BlocksCountTheirDifferencesRunsAndEnds) {
    SymbolCounts counts;
    JCOEF block[64] = {};
    block[0] = 20;   // DC 20 after 0: size 5
    block[1] = -3;   // zigzag 1: no run, size 2
    block[16] = 1;   // zigzag 3: run 1, size 1
    block[62] = 40;  // zigzag 62: run 58 (three runs of 16, then 10), size 6; then end of block
    int lastDc = 0;
    counts.AddBlock(block, &lastDc);
    EXPECT_EQ(lastDc, 20);
    JCOEF flat[64] = {};
    flat[0] = 20;  // same DC: size 0; no AC: end of block only
    counts.AddBlock(flat, &lastDc);
    std::array<uint64_t, 256> dc{}, ac{};
    dc[5] = 1, dc[0] = 1;
    ac[0x02] = 1, ac[0x11] = 1, ac[0xF0] = 3, ac[0xA6] = 1, ac[0x00] = 2;
    EXPECT_EQ(counts.dc, dc);
    EXPECT_EQ(counts.ac, ac);

    // Made complete, the tables code every baseline symbol, as the standard ones do.
    counts.AddEverySymbol();
    bool valid = false;
    const std::vector<int> dcLengths = Lengths(OptimalTable(counts.dc), &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(std::count_if(dcLengths.begin(), dcLengths.end(), [](int l) { return l > 0; }), 12);
    const std::vector<int> acLengths = Lengths(OptimalTable(counts.ac), &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(std::count_if(acLengths.begin(), acLengths.end(), [](int l) { return l > 0; }), 162);
}

}  // namespace
