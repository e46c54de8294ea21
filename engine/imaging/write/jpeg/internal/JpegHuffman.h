#pragma once

// Huffman tables made for a whole page from the symbols of some of its blocks. A page turned
// with blocks quantized again needs tables other than its own; one set for the page, able to
// code any block, spares a counting pass over every strip or tile.

#include "JpegCodec.h"

#include <array>
#include <cstdint>

namespace nv::writer {

// How often each Huffman symbol of a baseline scan occurs: a DC difference's size, and an
// AC coefficient's run of zeros and size (with end of block and sixteen zeros).
struct SymbolCounts {
    std::array<uint64_t, 256> dc{}, ac{};

    // Counts block (natural order) of a component whose previous block's DC was *lastDc,
    // which becomes this block's.
    void AddBlock(const JCOEF* block, int* lastDc);
    // Counts every symbol a baseline scan of 8-bit samples may use once more, so that a
    // table made of the counts has a code for each of them.
    void AddEverySymbol();
};

// The table of least total length for the counts (no code longer than 16 bits; symbols
// counted 0 get no code), as JPEG's Annex K.2 makes it.
HuffmanTable OptimalTable(const std::array<uint64_t, 256>& counts);

}  // namespace nv::writer
