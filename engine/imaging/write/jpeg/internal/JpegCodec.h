#pragma once

// libjpeg's coefficient interface for JPEG-in-TIFF strips and tiles: reading a chunk's DCT
// blocks (after the page's shared tables), and writing a chunk from blocks with given
// tables. libjpeg reports errors by a long jump; every call into it is guarded here, so that
// the rest of the writer sees booleans.

#include <QString>

#include <array>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace nv::writer {

using Block = JCOEF[DCTSIZE2];  // natural order, row by row

struct HuffmanTable {
    uint8_t bits[17] = {};
    uint8_t values[256] = {};
    bool operator==(const HuffmanTable&) const = default;
};
using QuantTable = std::array<uint16_t, DCTSIZE2>;  // natural order

// What a page's JPEG streams share, read from its first strip or tile.
struct JpegSetup {
    J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
    int components = 0;
    struct Component {
        int id = 0, h = 1, v = 1, quantSlot = 0, dcSlot = 0, acSlot = 0;
    } component[MAX_COMPONENTS];
    bool hasQuant[NUM_QUANT_TBLS] = {};
    QuantTable quant[NUM_QUANT_TBLS] = {};
    bool hasDc[NUM_HUFF_TBLS] = {}, hasAc[NUM_HUFF_TBLS] = {};
    HuffmanTable dc[NUM_HUFF_TBLS], ac[NUM_HUFF_TBLS];
    bool jfif = false, adobe = false;
    bool progressive = false;

    int MaxH() const;
    int MaxV() const;
};

class JpegDecoder {
public:
    JpegDecoder();
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // The page's JPEGTables: quantization and Huffman tables later chunks refer to.
    bool LoadTables(const uint8_t* data, size_t bytes);
    // Reads a chunk's header and coefficients; they stay readable until the next Read.
    bool Read(const uint8_t* data, size_t bytes);
    // After Read: the stream's setup, and its image size.
    JpegSetup Setup() const;
    uint32_t Width() const { return m_info.image_width; }
    uint32_t Height() const { return m_info.image_height; }
    // Block counts of component c, and its quantization table.
    uint32_t BlocksAcross(int c) const { return m_info.comp_info[c].width_in_blocks; }
    uint32_t BlocksDown(int c) const { return m_info.comp_info[c].height_in_blocks; }
    QuantTable Quant(int c) const;
    // Copies rows [firstRow, firstRow + rows) of component c's blocks, columns
    // [firstColumn, firstColumn + columns), to dst (rows of dstStride blocks).
    bool Copy(int c, uint32_t firstRow, uint32_t rows, uint32_t firstColumn, uint32_t columns, Block* dst,
              size_t dstStride);
    QString Error() const { return QString::fromUtf8(m_message); }

private:
    struct Guard;
    jpeg_decompress_struct m_info{};
    struct ErrorManager {
        jpeg_error_mgr base;
        void* jump;  // the jmp_buf of the guarded call in progress
        char* message;
    } m_error{};
    char m_message[JMSG_LENGTH_MAX] = {};
    jvirt_barray_ptr* m_coefficients = nullptr;
    bool m_reading = false;
};

class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // The tables-only stream of setup's quantization and Huffman tables.
    bool WriteTables(const JpegSetup& setup, std::vector<uint8_t>* out);

    // Starts a chunk of width x height pixels laid out as setup says; its blocks are then
    // filled through Blocks, every block in BlocksAcross x BlocksDown of each component.
    bool Begin(const JpegSetup& setup, uint32_t width, uint32_t height);
    uint32_t BlocksAcross(int c) const { return m_across[c]; }
    uint32_t BlocksDown(int c) const { return m_down[c]; }
    JBLOCKARRAY Blocks(int c) const { return m_rows[c]; }
    // Codes the chunk into *out. Tables equal to those of `shared` (a tables-only stream's
    // setup, or null) are left out of the stream. optimize makes Huffman tables of the
    // chunk's own; false with MissingCode() when the setup's tables lack a code it needs.
    bool Finish(const JpegSetup* shared, bool optimize, std::vector<uint8_t>* out);
    bool MissingCode() const { return m_missingCode; }
    QString Error() const { return QString::fromUtf8(m_message); }
    uint64_t BlockBytes() const;  // of the chunk begun

private:
    bool Configure(const JpegSetup& setup);
    // A growing buffer of ours, kept from chunk to chunk.
    struct Destination {
        jpeg_destination_mgr base;
        unsigned char* data;
        size_t capacity;
        size_t size;
    };
    static void InitDestination(j_compress_ptr info);
    static boolean EmptyBuffer(j_compress_ptr info);
    static void TermDestination(j_compress_ptr info);
    jpeg_compress_struct m_info{};
    Destination m_dest{};
    struct ErrorManager {
        jpeg_error_mgr base;
        void* jump;
        char* message;
    } m_error{};
    char m_message[JMSG_LENGTH_MAX] = {};
    jvirt_barray_ptr m_arrays[MAX_COMPONENTS] = {};
    JBLOCKARRAY m_rows[MAX_COMPONENTS] = {};
    uint32_t m_across[MAX_COMPONENTS] = {}, m_down[MAX_COMPONENTS] = {};
    uint64_t m_paddedBlocks = 0;
    bool m_begun = false;
    bool m_missingCode = false;
};

}  // namespace nv::writer
