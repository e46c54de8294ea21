/*
 * Moves quantized DCT coefficients between JPEG streams in memory and block arrays, with no
 * inverse transform, so the values pass through unchanged. On the decoder, LoadTables may come
 * first to leave tables behind, Read then decodes a chunk, and Setup, Quant and Copy look at what
 * it left. On the encoder, Begin lays out block arrays, the caller fills them, and Finish codes
 * them into a buffer that grows by doubling. m_reading and m_begun tell whether such arrays are
 * live; aborting libjpeg's object releases them but keeps its tables. Each guarded call points the
 * error manager at a jump buffer in its own frame.
 */
#include "JpegCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <jerror.h>

namespace nv::writer {
namespace {

// libjpeg requires that error_exit never return. The message is formatted before the jump, while
// the error's code and parameters are still at hand.
template <typename Manager>
void ErrorExit(j_common_ptr info) {
    // The cast from libjpeg's pointer to Manager holds because base is the first member of both
    // error managers; keep it first.
    auto* error = reinterpret_cast<Manager*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(*static_cast<std::jmp_buf*>(error->jump), 1);
}

// Warnings (corrupt data that libjpeg works around) are counted, not printed.
void Quiet(j_common_ptr, int) {}

// Fills in libjpeg's defaults first, then replaces two handlers, since jpeg_std_error would
// overwrite them. message must hold JMSG_LENGTH_MAX characters.
template <typename Manager>
jpeg_error_mgr* Install(Manager& manager, char* message) {
    jpeg_std_error(&manager.base);
    manager.base.error_exit = ErrorExit<Manager>;
    manager.base.emit_message = Quiet;
    manager.message = message;
    return &manager.base;
}

// The largest sampling factor of the components, starting from 1 so that it can serve as a divisor
// even with no components. Factors 2, 1, 1 give 2.
int Max(const JpegSetup& s, int JpegSetup::Component::*factor) {
    int m = 1;
    for (int c = 0; c < s.components; ++c) m = std::max(m, s.component[c].*factor);
    return m;
}

}  // namespace

int JpegSetup::MaxH() const { return Max(*this, &Component::h); }
int JpegSetup::MaxV() const { return Max(*this, &Component::v); }

// ---- Reading ------------------------------------------------------------------------------

JpegDecoder::JpegDecoder() {
    // The error manager goes in before the create call, which may already report errors and which
    // keeps err while clearing the rest of the struct.
    m_info.err = Install(m_error, m_message);
    jpeg_create_decompress(&m_info);
}

JpegDecoder::~JpegDecoder() { jpeg_destroy_decompress(&m_info); }

// The tables land in the object's permanent pool, so they outlast the aborts here and in Read, and
// later chunks that lack tables of their own find them in their slots.
bool JpegDecoder::LoadTables(const uint8_t* data, size_t bytes) {
    std::jmp_buf jump;
    m_error.jump = &jump;
    // setjmp returns 0 at first and 1 after an error. The error branch uses members alone, as
    // locals changed after setjmp have no certain value there. The jump also runs no destructors,
    // so nothing that owns a resource may be live across the libjpeg calls.
    if (setjmp(jump)) {
        jpeg_abort_decompress(&m_info);
        return false;
    }
    if (m_reading) jpeg_abort_decompress(&m_info);
    m_reading = false;
    jpeg_mem_src(&m_info, const_cast<unsigned char*>(data), static_cast<unsigned long>(bytes));
    // FALSE lets a stream without an image through as a result instead of an error; a stream that
    // does hold an image is refused.
    if (jpeg_read_header(&m_info, FALSE) != JPEG_HEADER_TABLES_ONLY) {
        std::strcpy(m_message, "the JPEG tables are not a tables-only stream");
        jpeg_abort_decompress(&m_info);
        return false;
    }
    return true;
}

bool JpegDecoder::Read(const uint8_t* data, size_t bytes) {
    std::jmp_buf jump;
    m_error.jump = &jump;
    if (setjmp(jump)) {
        m_reading = false;
        jpeg_abort_decompress(&m_info);
        return false;
    }
    if (m_reading) jpeg_abort_decompress(&m_info);
    m_reading = false;
    jpeg_mem_src(&m_info, const_cast<unsigned char*>(data), static_cast<unsigned long>(bytes));
    if (jpeg_read_header(&m_info, TRUE) != JPEG_HEADER_OK) {
        std::strcpy(m_message, "the strip or tile holds no JPEG image");
        jpeg_abort_decompress(&m_info);
        return false;
    }
    // Entropy-decodes the whole stream into arrays owned by libjpeg. Decompression is deliberately
    // left unfinished, as finishing would free them; the abort at the next Read or LoadTables does
    // that.
    m_coefficients = jpeg_read_coefficients(&m_info);
    m_reading = m_coefficients != nullptr;
    return m_reading;
}

JpegSetup JpegDecoder::Setup() const {
    JpegSetup s;
    s.colorSpace = m_info.jpeg_color_space;
    s.components = m_info.num_components;
    for (int c = 0; c < s.components && c < MAX_COMPONENTS; ++c) {
        const jpeg_component_info& comp = m_info.comp_info[c];
        s.component[c] = {comp.component_id, comp.h_samp_factor, comp.v_samp_factor,
                          comp.quant_tbl_no, comp.dc_tbl_no,     comp.ac_tbl_no};
        // Quantization tables are taken for the slots that components use, while Huffman tables
        // below are taken from each slot that is filled, including those left by LoadTables.
        const int slot = comp.quant_tbl_no;
        if (slot >= 0 && slot < NUM_QUANT_TBLS) {
            s.hasQuant[slot] = true;
            s.quant[slot] = Quant(c);
        }
    }
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        if (const JHUFF_TBL* t = m_info.dc_huff_tbl_ptrs[i]) {
            s.hasDc[i] = true;
            std::memcpy(s.dc[i].bits, t->bits, sizeof t->bits);
            std::memcpy(s.dc[i].values, t->huffval, sizeof t->huffval);
        }
        if (const JHUFF_TBL* t = m_info.ac_huff_tbl_ptrs[i]) {
            s.hasAc[i] = true;
            std::memcpy(s.ac[i].bits, t->bits, sizeof t->bits);
            std::memcpy(s.ac[i].values, t->huffval, sizeof t->huffval);
        }
    }
    s.jfif = m_info.saw_JFIF_marker;
    s.adobe = m_info.saw_Adobe_marker;
    s.progressive = m_info.progressive_mode;
    return s;
}

// Gives all zeros when neither the component nor its slot has a table.
QuantTable JpegDecoder::Quant(int c) const {
    QuantTable q{};
    // The table latched for the component when its data was read.
    const JQUANT_TBL* t = m_info.comp_info[c].quant_table;
    // Before any scan has latched a table, the slot's current one stands in. A slot may be
    // redefined between scans, so the latched copy takes precedence.
    if (!t && m_info.comp_info[c].quant_tbl_no >= 0 && m_info.comp_info[c].quant_tbl_no < NUM_QUANT_TBLS)
        t = m_info.quant_tbl_ptrs[m_info.comp_info[c].quant_tbl_no];
    if (t) std::copy(std::begin(t->quantval), std::end(t->quantval), q.begin());
    return q;
}

// A row out of range makes libjpeg raise an error, hence false, and the chunk stays readable.
// Columns are not checked, so firstColumn + columns must stay within the component's width in
// blocks.
bool JpegDecoder::Copy(int c, uint32_t firstRow, uint32_t rows, uint32_t firstColumn, uint32_t columns, Block* dst,
                       size_t dstStride) {
    if (!m_reading) return false;
    std::jmp_buf jump;
    m_error.jump = &jump;
    if (setjmp(jump)) return false;
    j_common_ptr common = reinterpret_cast<j_common_ptr>(&m_info);
    for (uint32_t r = 0; r < rows; ++r) {
        // One row is asked for at a time and copied at once, because the next access to a virtual
        // array may move its rows.
        JBLOCKARRAY row = (*m_info.mem->access_virt_barray)(common, m_coefficients[c], firstRow + r, 1, FALSE);
        std::memcpy(dst + r * dstStride, row[0] + firstColumn, columns * sizeof(Block));
    }
    return true;
}

// ---- Writing ------------------------------------------------------------------------------

JpegEncoder::JpegEncoder() {
    m_info.err = Install(m_error, m_message);
    jpeg_create_compress(&m_info);
    // Set after the create call, which clears the struct and with it dest.
    m_dest.base.init_destination = InitDestination;
    m_dest.base.empty_output_buffer = EmptyBuffer;
    m_dest.base.term_destination = TermDestination;
    m_info.dest = &m_dest.base;
}

JpegEncoder::~JpegEncoder() {
    jpeg_destroy_compress(&m_info);
    // The output buffer came from malloc, outside libjpeg's pools, so destroying the compressor
    // does not release it.
    std::free(m_dest.data);
}

void JpegEncoder::InitDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<Destination*>(info->dest);
    if (!d->data) {
        d->data = static_cast<unsigned char*>(std::malloc(1 << 16));
        if (!d->data) ERREXIT(info, JERR_OUT_OF_MEMORY);
        d->capacity = 1 << 16;
    }
    d->size = 0;
    d->base.next_output_byte = d->data;
    d->base.free_in_buffer = d->capacity;
}

// Called when the buffer is full, so all of capacity holds output. With 65536 bytes full, the
// buffer becomes 131072, writing resumes at offset 65536 and 65536 bytes are free. A failed
// realloc leaves the old buffer in data for the destructor.
boolean JpegEncoder::EmptyBuffer(j_compress_ptr info) {
    auto* d = reinterpret_cast<Destination*>(info->dest);
    auto* grown = static_cast<unsigned char*>(std::realloc(d->data, d->capacity * 2));
    if (!grown) ERREXIT(info, JERR_OUT_OF_MEMORY);
    d->data = grown;
    d->base.next_output_byte = d->data + d->capacity;
    d->base.free_in_buffer = d->capacity;
    d->capacity *= 2;
    return TRUE;
}

void JpegEncoder::TermDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<Destination*>(info->dest);
    // With a capacity of 131072 and 31072 bytes free, the stream is 100000 bytes.
    d->size = d->capacity - d->base.free_in_buffer;
}

// Must run under the caller's jump buffer, since its libjpeg calls can fail. The order matters:
// the defaults and the colour space set component ids, factors, slots and marker flags, which the
// page's own values then replace.
bool JpegEncoder::Configure(const JpegSetup& setup) {
    // Input and stored colour space are the same because coefficients, not pixels, are supplied
    // and nothing is converted.
    m_info.in_color_space = setup.colorSpace;
    m_info.input_components = setup.components;
    jpeg_set_defaults(&m_info);
    jpeg_set_colorspace(&m_info, setup.colorSpace);
    // The colour space dictates the count: YCbCr gives 3, so a setup of 4 components with it is
    // refused.
    if (m_info.num_components != setup.components) return false;
    bool dcUsed[NUM_HUFF_TBLS] = {}, acUsed[NUM_HUFF_TBLS] = {};
    for (int c = 0; c < setup.components; ++c) {
        const JpegSetup::Component& from = setup.component[c];
        jpeg_component_info& to = m_info.comp_info[c];
        to.component_id = from.id;
        to.h_samp_factor = from.h;
        to.v_samp_factor = from.v;
        to.quant_tbl_no = from.quantSlot;
        to.dc_tbl_no = from.dcSlot;
        to.ac_tbl_no = from.acSlot;
        dcUsed[from.dcSlot] = acUsed[from.acSlot] = true;
    }
    j_common_ptr common = reinterpret_cast<j_common_ptr>(&m_info);
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
        if (!setup.hasQuant[i]) {
            m_info.quant_tbl_ptrs[i] = nullptr;
            continue;
        }
        if (!m_info.quant_tbl_ptrs[i]) m_info.quant_tbl_ptrs[i] = jpeg_alloc_quant_table(common);
        std::copy(setup.quant[i].begin(), setup.quant[i].end(), m_info.quant_tbl_ptrs[i]->quantval);
        // A table marked as sent would be left out of the stream, and the mark may remain from an
        // earlier chunk.
        m_info.quant_tbl_ptrs[i]->sent_table = FALSE;
    }
    const auto huffman = [common](JHUFF_TBL** tableSlots, const bool* has, const HuffmanTable* tables,
                                  const bool* used) {
        for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
            // A table the page does not define stays libjpeg's standard one, if in use.
            if (!has[i]) {
                if (!used[i]) tableSlots[i] = nullptr;
                continue;
            }
            if (!tableSlots[i]) tableSlots[i] = jpeg_alloc_huff_table(common);
            std::memcpy(tableSlots[i]->bits, tables[i].bits, sizeof tableSlots[i]->bits);
            std::memcpy(tableSlots[i]->huffval, tables[i].values, sizeof tableSlots[i]->huffval);
            tableSlots[i]->sent_table = FALSE;
        }
    };
    huffman(m_info.dc_huff_tbl_ptrs, setup.hasDc, setup.dc, dcUsed);
    huffman(m_info.ac_huff_tbl_ptrs, setup.hasAc, setup.ac, acUsed);
    // TIFF says what the samples are; markers only where the page's own streams had them.
    m_info.write_JFIF_header = setup.jfif;
    m_info.write_Adobe_marker = setup.adobe;
    m_info.optimize_coding = FALSE;
    return true;
}

bool JpegEncoder::WriteTables(const JpegSetup& setup, std::vector<uint8_t>* out) {
    std::jmp_buf jump;
    m_error.jump = &jump;
    if (setjmp(jump)) {
        jpeg_abort_compress(&m_info);
        return false;
    }
    if (m_begun) jpeg_abort_compress(&m_info);
    m_begun = false;
    if (!Configure(setup)) {
        std::strcpy(m_message, "the JPEG colour space does not fit its components");
        return false;
    }
    // Runs the destination callbacks from start to end, so m_dest.size is set when it returns.
    jpeg_write_tables(&m_info);
    out->assign(m_dest.data, m_dest.data + m_dest.size);
    return true;
}

bool JpegEncoder::Begin(const JpegSetup& setup, uint32_t width, uint32_t height) {
    std::jmp_buf jump;
    m_error.jump = &jump;
    if (setjmp(jump)) {
        m_begun = false;
        jpeg_abort_compress(&m_info);
        return false;
    }
    if (m_begun) jpeg_abort_compress(&m_info);
    m_begun = false;
    m_missingCode = false;
    if (!Configure(setup)) {
        std::strcpy(m_message, "the JPEG colour space does not fit its components");
        return false;
    }
    m_info.image_width = width;
    m_info.image_height = height;
    const uint64_t maxH = uint64_t(setup.MaxH()), maxV = uint64_t(setup.MaxV());
    m_paddedBlocks = 0;
    j_common_ptr common = reinterpret_cast<j_common_ptr>(&m_info);
    uint32_t padded[MAX_COMPONENTS] = {};
    for (int c = 0; c < setup.components; ++c) {
        const uint64_t h = uint64_t(setup.component[c].h), v = uint64_t(setup.component[c].v);
        // Blocks that hold image samples, rounded up. For 100 x 60 pixels with luma 2 x 2 and
        // chroma 1 x 1, luma has 13 x 8 blocks and each chroma 7 x 4; whole MCUs then widen luma
        // to 14 x 8.
        m_across[c] = uint32_t((uint64_t(width) * h + maxH * 8 - 1) / (maxH * 8));
        m_down[c] = uint32_t((uint64_t(height) * v + maxV * 8 - 1) / (maxV * 8));
        // As libjpeg lays them out: whole MCUs.
        const uint32_t across = uint32_t((m_across[c] + h - 1) / h * h);
        padded[c] = uint32_t((m_down[c] + v - 1) / v * v);
        // Allowing access to the full height at once keeps the whole array in memory, so the row
        // pointers taken below stay valid together. The blocks are not zeroed.
        m_arrays[c] = (*m_info.mem->request_virt_barray)(common, JPOOL_IMAGE, FALSE, across, padded[c], padded[c]);
        m_paddedBlocks += uint64_t(across) * padded[c];
    }
    (*m_info.mem->realize_virt_arrays)(common);
    // Access for writing also marks the rows as defined; libjpeg would otherwise refuse to read
    // them back in Finish. The pointers die with the image pool when the chunk is finished or
    // aborted.
    for (int c = 0; c < setup.components; ++c)
        m_rows[c] = (*m_info.mem->access_virt_barray)(common, m_arrays[c], 0, padded[c], TRUE);
    m_begun = true;
    return true;
}

// Counts the MCU padding too: the 100 x 60 example has 112 + 28 + 28 = 168 blocks.
uint64_t JpegEncoder::BlockBytes() const { return m_paddedBlocks * sizeof(Block); }

bool JpegEncoder::Finish(const JpegSetup* shared, bool optimize, std::vector<uint8_t>* out) {
    if (!m_begun) return false;
    std::jmp_buf jump;
    m_error.jump = &jump;
    if (setjmp(jump)) {
        // Tells a missing Huffman code from other failures. The abort has freed the blocks, so
        // another attempt needs Begin and a refill.
        m_missingCode = m_error.base.msg_code == JERR_HUFF_MISSING_CODE;
        m_begun = false;
        jpeg_abort_compress(&m_info);
        return false;
    }
    m_info.optimize_coding = optimize ? TRUE : FALSE;
    // Marks all tables as unsent, so the marks below must come after this call and before
    // jpeg_finish_compress writes the headers.
    jpeg_write_coefficients(&m_info, m_arrays);
    // Written with the frame and scan headers, later: tables the page shares are left out.
    if (shared) {
        for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
            JQUANT_TBL* t = m_info.quant_tbl_ptrs[i];
            if (t && shared->hasQuant[i] && std::equal(shared->quant[i].begin(), shared->quant[i].end(), t->quantval))
                t->sent_table = TRUE;
        }
        // With optimize, the Huffman tables are rebuilt while finishing, so comparing their
        // present contents would mean nothing.
        if (!optimize) {
            for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
                JHUFF_TBL* dc = m_info.dc_huff_tbl_ptrs[i];
                if (dc && shared->hasDc[i] && !std::memcmp(dc->bits, shared->dc[i].bits, sizeof dc->bits) &&
                    !std::memcmp(dc->huffval, shared->dc[i].values, sizeof dc->huffval))
                    dc->sent_table = TRUE;
                JHUFF_TBL* ac = m_info.ac_huff_tbl_ptrs[i];
                if (ac && shared->hasAc[i] && !std::memcmp(ac->bits, shared->ac[i].bits, sizeof ac->bits) &&
                    !std::memcmp(ac->huffval, shared->ac[i].values, sizeof ac->huffval))
                    ac->sent_table = TRUE;
            }
        }
    }
    // Does the actual coding, then releases the block arrays; the coded bytes stay in m_dest until
    // the next stream starts.
    jpeg_finish_compress(&m_info);
    m_begun = false;
    out->assign(m_dest.data, m_dest.data + m_dest.size);
    return true;
}

}  // namespace nv::writer
