#include "TiffChunks.h"

#include "ChunkData.h"

#include <algorithm>
#include <cstring>

namespace nv::tiffdetail {

uint32_t ChunkReader::Index(uint32_t across, uint32_t down, int plane) const {
    if (m_l.tiled) {
        const uint32_t index = TIFFComputeTile(m_tif, across * m_l.chunkW, down * m_l.chunkH, 0, uint16_t(plane));
        return index < TIFFNumberOfTiles(m_tif) ? index : UINT32_MAX;
    }
    const uint64_t strip = uint64_t(plane) * m_l.chunksDown + down;
    return strip < TIFFNumberOfStrips(m_tif) ? uint32_t(strip) : UINT32_MAX;
}

bool ChunkReader::HasData(uint32_t index) const { return ChunkHasData(m_tif, index); }

uint32_t ChunkReader::Read(uint32_t index, uint32_t rows, uint8_t* buf) {
    const uint64_t bytes = m_l.rowBytes * rows;
    if (m_l.compression == COMPRESSION_NONE) {
        // Straight from the file: a chunk the file cuts short keeps the rows it has.
        const uint64_t got = FileBytes(index, 0, bytes, buf);
        Unstore(buf, got);
        return uint32_t(std::min<uint64_t>(rows, got / m_l.rowBytes));
    }
    const int64_t got = DecodeChunk(m_tif, index, buf, bytes, m_l.rowBytes, m_l.rowBits, m_scratch);
    if (got >= 0) return uint32_t(std::min<uint64_t>(rows, uint64_t(got)));
    return Salvage(index, buf, rows);
}

// The chunk failed to decode part way: count the rows decoded before the failure.
// libtiff gives up on a chunk whose data the file cuts short, so decode the bytes the
// file has ourselves. Decoders leave the rest of the output untouched: decode twice over
// two different fillings; the decoded rows are those where both agree (padding bits
// aside). Then decode just those rows again so that the predictor and byte swapping,
// which libtiff skips after a failure, are applied.
uint32_t ChunkReader::Salvage(uint32_t index, uint8_t* buf, uint32_t rows) {
    std::vector<uint8_t> raw(FileBytes(index, 0, uint64_t(kMaxAlloc), nullptr));
    if (raw.empty() || FileBytes(index, 0, raw.size(), raw.data()) != raw.size()) return 0;
    const auto decode = [&](uint8_t* out, uint64_t size) {
        return TIFFReadFromUserBuffer(m_tif, index, raw.data(), tmsize_t(raw.size()), out, tmsize_t(size)) != 0;
    };
    const uint64_t bytes = m_l.rowBytes * rows;
    if (m_scratch.size() < bytes) m_scratch.resize(bytes);
    std::memset(buf, 0x00, bytes);
    std::memset(m_scratch.data(), 0xFF, bytes);
    if (decode(buf, bytes)) return rows;
    decode(m_scratch.data(), bytes);
    const uint64_t full = m_l.rowBits / 8;
    const uint8_t mask = uint8_t(0xFF00 >> (m_l.rowBits % 8));
    uint32_t good = 0;
    for (; good < rows; ++good) {
        const uint8_t* a = buf + good * m_l.rowBytes;
        const uint8_t* b = m_scratch.data() + good * m_l.rowBytes;
        if (std::memcmp(a, b, full) != 0 || (mask && ((a[full] ^ b[full]) & mask))) break;
    }
    if (good == rows) --good;  // the failure was in the last row
    while (good > 0 && !decode(buf, good * m_l.rowBytes)) --good;
    return good;
}

uint64_t ChunkReader::FileBytes(uint32_t index, uint64_t skip, uint64_t max, uint8_t* out) const {
    const thandle_t handle = TIFFClientdata(m_tif);
    int err = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(m_tif, index, &err);
    const uint64_t stored = err ? 0 : TIFFGetStrileByteCountWithErr(m_tif, index, &err);
    const uint64_t size = TIFFGetSizeProc(m_tif)(handle);
    if (err || offset == 0 || offset >= size || skip >= stored) return 0;
    const uint64_t start = offset + skip;
    if (start >= size) return 0;
    const uint64_t count = std::min({max, stored - skip, size - start});
    if (!out || count == 0) return count;
    if (TIFFGetSeekProc(m_tif)(handle, start, SEEK_SET) != start) return 0;
    const tmsize_t got = TIFFGetReadProc(m_tif)(handle, out, tmsize_t(count));
    return got > 0 ? uint64_t(got) : 0;
}

bool ChunkReader::ReadRawRow(uint32_t index, uint32_t row, uint8_t* buf) {
    const uint64_t got = FileBytes(index, uint64_t(row) * m_l.rowBytes, m_l.rowBytes, buf);
    if (got != m_l.rowBytes) return false;
    Unstore(buf, got);
    return true;
}

// Stored bytes as libtiff would hand them out: bits in most-significant-first order and
// samples in the host's byte order.
void ChunkReader::Unstore(uint8_t* buf, uint64_t bytes) const {
    if (bytes == 0) return;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_FILLORDER, &fillOrder);
    if (fillOrder == FILLORDER_LSB2MSB) TIFFReverseBits(buf, tmsize_t(bytes));
    if (TIFFIsByteSwapped(m_tif)) {
        // The two numbers of a complex sample are swapped each on its own.
        switch (m_l.complex ? m_l.bps / 2 : m_l.bps) {
        case 16: TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(buf), tmsize_t(bytes / 2)); break;
        case 24: TIFFSwabArrayOfTriples(buf, tmsize_t(bytes / 3)); break;
        case 32: TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(buf), tmsize_t(bytes / 4)); break;
        case 64: TIFFSwabArrayOfLong8(reinterpret_cast<uint64_t*>(buf), tmsize_t(bytes / 8)); break;
        default: break;
        }
    }
}

// ---- StripRows --------------------------------------------------------------------------

StripRows::StripRows(std::vector<TIFF*> handles, const Layout& l)
    : m_handles(std::move(handles)), m_planes(l.Planes()), m_l(l), m_failedStrip(m_planes.size(), UINT32_MAX) {}

bool StripRows::Row(uint32_t y, uint8_t* const* bufs) {
    const uint32_t strip = y / m_l.chunkH;
    bool ok = true;
    for (size_t i = 0; i < m_planes.size(); ++i) {
        TIFF* tif = m_handles[i];
        const uint32_t index = uint32_t(uint64_t(m_planes[i]) * m_l.chunksDown + strip);
        if (m_failedStrip[i] == index) {
            ok = false;
            continue;
        }
        if (m_l.compression == COMPRESSION_NONE) {
            ChunkReader reader(tif, m_l);
            if (!reader.ReadRawRow(index, y - strip * m_l.chunkH, bufs[i])) ok = false;
            continue;
        }
        // A broken strip stays broken: libtiff's decoder cannot pick up again after it.
        if (TIFFReadScanline(tif, bufs[i], y, uint16_t(m_planes[i])) < 0) {
            m_failedStrip[i] = index;
            ok = false;
        }
    }
    return ok;
}

}  // namespace nv::tiffdetail
