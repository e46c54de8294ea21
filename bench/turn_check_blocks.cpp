// Judges a JPEG page turned by the page writer on its coefficient blocks alone, one strip or
// tile at a time, for pages too large for turn_check (which works out every sample):
//
//   turn_check_blocks ORIGINAL TURNED ANGLE [PAGE]     PAGE 0-based, 0 by default
//
// Each block of the original, dequantized and turned as a quarter turn moves it (transposed,
// odd frequencies negated), must be the block at its new place in the turned page. Only the
// page's hash of every expected block is held: 8 bytes a block, 170 MB for 30000 x 30000.
// Prints the blocks compared and those that differ; exit status 1 when any does.

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace {

int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using Tiff = std::unique_ptr<TIFF, Closer>;

Tiff Open(const char* path, int page) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    Tiff tif(TIFFOpenExt(path, "rO", options));
    TIFFOpenOptionsFree(options);
    if (tif && !TIFFSetDirectory(tif.get(), tdir_t(page))) tif.reset();
    return tif;
}

struct JumpError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};
void Jump(j_common_ptr info) { std::longjmp(reinterpret_cast<JumpError*>(info->err)->jump, 1); }
void Silent(j_common_ptr, int) {}

using Block = std::array<int32_t, 64>;  // dequantized, natural order

uint64_t Hash(const Block& b) {
    uint64_t h = 1469598103934665603ull;
    for (const int32_t v : b) h = (h ^ uint32_t(v)) * 1099511628211ull;
    return h | 1;  // 0 marks a place no block was expected at
}

// The block of a page turned clockwise by angle.
Block Turn(const Block& in, int angle) {
    Block out{};
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            if (angle == 90) out[size_t(v * 8 + u)] = (u & 1 ? -1 : 1) * in[size_t(u * 8 + v)];
            else if (angle == 270) out[size_t(v * 8 + u)] = (v & 1 ? -1 : 1) * in[size_t(u * 8 + v)];
            else if (angle == 180) out[size_t(v * 8 + u)] = ((u + v) & 1 ? -1 : 1) * in[size_t(v * 8 + u)];
            else out[size_t(v * 8 + u)] = in[size_t(v * 8 + u)];
        }
    return out;
}

struct Grid {
    uint32_t across = 0, down = 0;  // blocks of the component within the page
};

// Calls visit(component, block column, block row, dequantized block) for every block of the
// page's strips or tiles that lies within the page; false when a chunk cannot be read.
template <typename Visit>
bool EachBlock(TIFF* t, std::vector<Grid>* grids, Visit&& visit) {
    uint32_t width = 0, height = 0, cw = 0, ch = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    const bool tiled = TIFFIsTiled(t);
    if (tiled) {
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &cw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &ch);
    } else {
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &ch);
        cw = width;
        ch = std::min(ch, height);
    }
    uint32_t tablesSize = 0;
    const uint8_t* tables = nullptr;
    TIFFGetField(t, TIFFTAG_JPEGTABLES, &tablesSize, &tables);
    jpeg_decompress_struct info{};
    JumpError error{};
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = Jump;
    error.base.emit_message = Silent;
    jpeg_create_decompress(&info);
    std::vector<uint8_t> raw;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (tables) {
        jpeg_mem_src(&info, tables, tablesSize);
        jpeg_read_header(&info, FALSE);
    }
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    const uint32_t across = (width + cw - 1) / cw;
    for (uint32_t i = 0; i < chunks; ++i) {
        raw.resize(size_t(TIFFGetStrileByteCount(t, i)));
        const tmsize_t n = tiled ? TIFFReadRawTile(t, i, raw.data(), tmsize_t(raw.size()))
                                 : TIFFReadRawStrip(t, i, raw.data(), tmsize_t(raw.size()));
        if (n != tmsize_t(raw.size())) {
            jpeg_destroy_decompress(&info);
            return false;
        }
        jpeg_mem_src(&info, raw.data(), (unsigned long)raw.size());
        jpeg_read_header(&info, TRUE);
        jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
        int maxH = 1, maxV = 1;
        for (int c = 0; c < info.num_components; ++c) {
            maxH = std::max(maxH, info.comp_info[c].h_samp_factor);
            maxV = std::max(maxV, info.comp_info[c].v_samp_factor);
        }
        if (grids->empty())
            for (int c = 0; c < info.num_components; ++c) {
                const auto h = uint32_t(info.comp_info[c].h_samp_factor), v = uint32_t(info.comp_info[c].v_samp_factor);
                const uint32_t w = (width * h + uint32_t(maxH) - 1) / uint32_t(maxH);
                const uint32_t l = (height * v + uint32_t(maxV) - 1) / uint32_t(maxV);
                grids->push_back({(w + 7) / 8, (l + 7) / 8});
            }
        const uint32_t x0 = tiled ? (i % across) * cw : 0, y0 = tiled ? (i / across) * ch : i * ch;
        for (int c = 0; c < info.num_components && size_t(c) < grids->size(); ++c) {
            const jpeg_component_info& k = info.comp_info[c];
            const uint32_t bx0 = x0 * uint32_t(k.h_samp_factor) / uint32_t(maxH) / 8;
            const uint32_t by0 = y0 * uint32_t(k.v_samp_factor) / uint32_t(maxV) / 8;
            const Grid& g = (*grids)[size_t(c)];
            for (uint32_t r = 0; r < k.height_in_blocks && by0 + r < g.down; ++r) {
                JBLOCKARRAY row =
                    (*info.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&info), arrays[c], r, 1, FALSE);
                for (uint32_t b = 0; b < k.width_in_blocks && bx0 + b < g.across; ++b) {
                    Block block;
                    for (size_t q = 0; q < 64; ++q)
                        block[q] = int32_t(row[0][b][q]) * int32_t(k.quant_table->quantval[q]);
                    visit(size_t(c), bx0 + b, by0 + r, block);
                }
            }
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ORIGINAL TURNED ANGLE [PAGE]\n", argv[0]);
        return 2;
    }
    const int angle = std::atoi(argv[3]), page = argc > 4 ? std::atoi(argv[4]) : 0;
    const Tiff original = Open(argv[1], page), turned = Open(argv[2], page);
    if (!original || !turned) {
        std::fprintf(stderr, "cannot open page %d of the files\n", page);
        return 2;
    }
    std::vector<Grid> from, to;
    std::vector<std::vector<uint64_t>> expected;
    const bool swap = angle % 180 != 0;
    bool whole = true;
    const auto place = [&](const Grid& g, uint32_t bx, uint32_t by) -> size_t {
        uint32_t x = bx, y = by;
        if (angle == 90) x = g.down - 1 - by, y = bx;
        else if (angle == 180) x = g.across - 1 - bx, y = g.down - 1 - by;
        else if (angle == 270) x = by, y = g.across - 1 - bx;
        return size_t(y) * (swap ? g.down : g.across) + x;
    };
    const bool read = EachBlock(original.get(), &from, [&](size_t c, uint32_t bx, uint32_t by, const Block& b) {
        if (expected.empty()) expected.resize(from.size());
        auto& hashes = expected[c];
        if (hashes.empty()) hashes.assign(size_t(from[c].across) * from[c].down, 0);
        hashes[place(from[c], bx, by)] = Hash(Turn(b, angle));
    });
    if (!read) {
        std::printf("the original's page is not JPEG that libjpeg reads\n");
        return 2;
    }
    uint64_t compared = 0, differing = 0;
    const bool readTurned = EachBlock(turned.get(), &to, [&](size_t c, uint32_t bx, uint32_t by, const Block& b) {
        if (c >= from.size()) return;
        const Grid& g = from[c];
        if (bx >= (swap ? g.down : g.across) || by >= (swap ? g.across : g.down)) {
            whole = false;
            return;
        }
        ++compared;
        if (expected[c][size_t(by) * (swap ? g.down : g.across) + bx] != Hash(b)) ++differing;
    });
    if (!readTurned) {
        std::printf("the turned page is not JPEG that libjpeg reads\n");
        return 2;
    }
    uint64_t total = 0;
    for (const Grid& g : from) total += uint64_t(g.across) * g.down;
    std::printf("page %d: %llu of %llu blocks compared, %llu differ%s\n", page, (unsigned long long)compared,
                (unsigned long long)total, (unsigned long long)differing,
                whole && compared == total ? "" : " (the block grids do not match)");
    return differing == 0 && compared == total ? 0 : 1;
}
