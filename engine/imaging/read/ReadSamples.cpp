/*
 * Turns the stored samples of a TIFF directory into 8-bit pixels, opaque or with premultiplied
 * alpha. ReadLayout comes first and must succeed, because its checks bound the sizes, depths and
 * sample indices that everything after it relies on. ReadColour then derives the scales, palette
 * and CMYK transform from that layout, and RowComposer keeps references to both results, so they
 * have to outlive it. Compose tries integer-only routines for common depths and otherwise unpacks
 * to doubles, scales them, converts the colours and applies alpha. CMYK transforms are shared by
 * the whole process behind a mutex, while a RowComposer's buffers are its own and are overwritten
 * by each unpacking.
 */
#include "ReadSamples.h"

#include <QtEndian>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace nv::tiffdetail {
namespace {

// ---------------------------------------------------------------------------------------
// Sample values

bool Mul(uint64_t a, uint64_t b, uint64_t* out) { return !__builtin_mul_overflow(a, b, out); }

// Half float: sign, 5-bit exponent (bias 15), 10-bit mantissa. For 0x3C00 the exponent is 15 and
// the mantissa 0, so the result is 1024 * 2^(15 - 25) = 1.
double HalfToDouble(uint16_t h) {
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    double v;
    // Zero and subnormals have no implicit leading bit and share the smallest exponent: 2^(1 - 15
    // - 10) = 2^-24 per mantissa step.
    if (exponent == 0) v = std::ldexp(double(mantissa), -24);
    else if (exponent == 31) v = mantissa ? std::numeric_limits<double>::quiet_NaN() : HUGE_VAL;
    else v = std::ldexp(double(mantissa | 0x400), exponent - 25);
    return (h & 0x8000) ? -v : v;
}

// The 24-bit float of DNG and Photoshop: sign, 7-bit exponent (bias 63), 16-bit mantissa.
double Fp24ToDouble(uint32_t f) {
    const int exponent = (f >> 16) & 0x7F;
    const uint32_t mantissa = f & 0xFFFF;
    double v;
    // Subnormals again: one mantissa step is 2^(1 - 63 - 16) = 2^-78. A normal value such as
    // 0x3F0000 gives 65536 * 2^(63 - 79) = 1.
    if (exponent == 0) v = std::ldexp(double(mantissa), -78);
    else if (exponent == 127) v = mantissa ? std::numeric_limits<double>::quiet_NaN() : HUGE_VAL;
    else v = std::ldexp(double(mantissa | 0x10000), exponent - 79);
    return (f & 0x800000) ? -v : v;
}

// A sample of `bytes` bytes in host order (libtiff swaps 16/24/32/64-bit samples to it).
uint64_t LoadHost(const uint8_t* p, int bytes) {
    switch (bytes) {
    case 1: return p[0];
    case 2: {
        uint16_t v;
        // Copied rather than read through a cast pointer, since a sample may start at an address
        // that is not aligned for its type.
        std::memcpy(&v, p, 2);
        return v;
    }
    // There is no 3-byte integer to copy into, so the bytes are put together by hand in whichever
    // order the host uses.
    case 3:
        return QSysInfo::ByteOrder == QSysInfo::LittleEndian
                   ? uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16
                   : uint64_t(p[2]) | uint64_t(p[1]) << 8 | uint64_t(p[0]) << 16;
    case 4: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    // Only 8-byte samples get here: ReadLayout lets no other whole-byte depth through than 8, 16,
    // 24, 32 and 64 bits.
    default: {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    }
}

// `bits` (<= 32) bits at bit position `pos` of a most-significant-bit-first stream. The
// buffer must have 8 readable bytes past the last sample.
uint64_t LoadBits(const uint8_t* row, uint64_t pos, int bits) {
    // One 8-byte load always holds the sample: it starts at most 7 bits into the first byte and is
    // at most 32 bits long. With pos = 36 and bits = 12, the load starts at byte 4, the left shift
    // drops 4 bits and the right shift by 52 leaves the sample. The load is 8 bytes even for the
    // last sample, hence the padding the buffer needs.
    const uint64_t word = qFromBigEndian<quint64>(row + (pos >> 3));
    return (word << (pos & 7)) >> (64 - bits);
}

// Moves the sample's sign bit to bit 63, then lets the arithmetic right shift copy it downwards:
// the 4-bit value 1110 becomes -2. The left shift is done unsigned so that it cannot overflow.
int64_t SignExtend(uint64_t v, int bits) { return bits >= 64 ? int64_t(v) : int64_t(v << (64 - bits)) >> (64 - bits); }

// Unpacks samples [first, first + count) of one row into their numeric values. The single
// routine for every depth and sample format; 8 bits per sample take a short cut.
void Unpack(const uint8_t* row, size_t first, size_t count, int bps, int format, double* out) {
    // `first` and `count` are in samples, not pixels, so callers with interleaved data multiply by
    // the samples per pixel. Any format other than signed integer or float is read as unsigned.
    const bool isSigned = format == SAMPLEFORMAT_INT;
    if (format == SAMPLEFORMAT_IEEEFP) {
        const int bytes = bps / 8;
        row += first * bytes;
        for (size_t i = 0; i < count; ++i) {
            const uint64_t raw = LoadHost(row + i * bytes, bytes);
            switch (bps) {
            case 16: out[i] = HalfToDouble(uint16_t(raw)); break;
            case 24: out[i] = Fp24ToDouble(uint32_t(raw)); break;
            case 32: {
                float f;
                const uint32_t r = uint32_t(raw);
                std::memcpy(&f, &r, 4);
                out[i] = f;
                break;
            }
            default: {
                double d;
                std::memcpy(&d, &raw, 8);
                out[i] = d;
                break;
            }
            }
        }
    } else if (bps == 8) {
        row += first;
        for (size_t i = 0; i < count; ++i) out[i] = isSigned ? double(int8_t(row[i])) : double(row[i]);
    } else if (bps % 8 == 0) {
        const int bytes = bps / 8;
        row += first * bytes;
        for (size_t i = 0; i < count; ++i) {
            const uint64_t raw = LoadHost(row + i * bytes, bytes);
            // A double holds integers exactly up to 2^53, so 64-bit samples beyond that lose their
            // lowest bits; this does not matter for a result of 8 bits.
            out[i] = isSigned ? double(SignExtend(raw, bps)) : double(raw);
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            // The bit position is counted from the start of the row, as samples here are packed
            // without regard to byte borders: sample 3 of a 12-bit row starts at bit 36.
            const uint64_t raw = LoadBits(row, uint64_t(first + i) * bps, bps);
            out[i] = isSigned ? double(SignExtend(raw, bps)) : double(raw);
        }
    }
}

// The magnitudes of complex samples [first, first + count) of one row, each a pair of
// numbers of bps / 2 bits.
void UnpackComplex(const uint8_t* row, size_t first, size_t count, int bps, int format, double* out) {
    for (size_t i = 0; i < count; ++i) {
        double pair[2];
        // `bps` covers the whole pair, so complex sample n consists of the plain samples 2n and 2n
        // + 1 at half that depth.
        Unpack(row, (first + i) * 2, 2, bps / 2, format, pair);
        out[i] = std::hypot(pair[0], pair[1]);
    }
}

// Whether the bits [first * bits, (first + count) * bits) of a row repeat one pixel of
// `bits` bits (a divisor or a multiple of 8).
bool UniformBits(const uint8_t* row, size_t first, size_t count, uint64_t bits) {
    if (count <= 1) return true;
    if (bits % 8 == 0) {
        const size_t bytes = bits / 8;
        const uint8_t* p = row + first * bytes;
        // Compares the range with itself moved on by one pixel. If each pixel equals the next, all
        // are equal: 4 pixels of 3 bytes need one comparison of 9 bytes.
        return std::memcmp(p, p + bytes, (count - 1) * bytes) == 0;
    }
    // False here means "not established", not "different": 12-bit pixels, or a range that starts
    // inside a byte, are not examined. Callers may use only a true result as a fact.
    if (8 % bits != 0 || (first * bits) % 8 != 0) return false;
    const uint8_t* p = row + first * bits / 8;
    const uint64_t total = count * bits;
    const uint8_t b = p[0];
    // Rotating the byte by one pixel leaves it unchanged only if all pixels in it are equal: with
    // 2-bit pixels 0xAA passes and 0xA0 fails. For a range shorter than a byte the pixels after it
    // take part too, which can turn a true into a false but never the reverse.
    if (uint8_t((b >> bits) | (b << (8 - bits))) != b) return false;
    const size_t whole = size_t(total / 8);
    if (whole > 1 && std::memcmp(p, p + 1, whole - 1) != 0) return false;
    const int rest = int(total % 8);
    // The mask keeps the top `rest` bits: for 3 bits left over, 0xFF00 >> 3 is 0x1FE0, cut to
    // 0xE0. Bits past the range, such as row padding, are ignored.
    return rest == 0 || ((p[whole] ^ b) & uint8_t(0xFF00 >> rest)) == 0;
}

// Building an lcms2 transform for 8-bit CMYK takes ~0.2 s, and the pages of a document
// usually share one profile: the last few transforms are kept, keyed by profile. They are
// built without lcms2's pixel cache so that threads can share them.
class CmykTransforms {
public:
    using Transform = std::shared_ptr<void>;

    // Returns an empty pointer when the profile cannot be used. The lock is held while a transform
    // is built, so threads asking for the same new profile wait for one build instead of each
    // doing their own.
    static Transform Get(const QByteArray& profile) {
        static CmykTransforms cache;
        std::lock_guard lock(cache.m_mutex);
        for (auto it = cache.m_entries.begin(); it != cache.m_entries.end(); ++it) {
            if (it->first == profile) {
                // Moves the entry found to the front and keeps the order of the rest: a hit on C
                // turns A, B, C into C, A, B. The entry dropped below is therefore the one unused
                // for longest.
                std::rotate(cache.m_entries.begin(), it, it + 1);
                return cache.m_entries.front().second;
            }
        }
        Transform made = cache.Make(profile);
        // Failures are stored as well, as empty transforms, so a bad profile shared by many pages
        // is not parsed again for each of them.
        cache.m_entries.insert(cache.m_entries.begin(), {profile, made});
        // Dropping an entry gives up only the cache's reference; a Colour that still holds the
        // transform can go on using it.
        if (cache.m_entries.size() > 4) cache.m_entries.pop_back();
        return made;
    }

private:
    CmykTransforms() : m_context(cmsCreateContext(nullptr, nullptr)) {
        // A null handler keeps lcms2's messages about bad profiles quiet in this context; the
        // caller learns of a failure from the empty result.
        if (m_context) cmsSetLogErrorHandlerTHR(m_context, nullptr);
    }
    // The context lives as long as the process: transforms handed out may outlive the cache.

    Transform Make(const QByteArray& profile) const {
        if (!m_context) return {};
        cmsHPROFILE in = cmsOpenProfileFromMemTHR(m_context, profile.constData(), cmsUInt32Number(profile.size()));
        cmsHPROFILE out = cmsCreate_sRGBProfileTHR(m_context);
        cmsHTRANSFORM transform = nullptr;
        // A profile for another colour space would not match the four-channel input format, so it
        // is refused like an unreadable one.
        if (in && out && cmsGetColorSpace(in) == cmsSigCmykData)
            transform =
                cmsCreateTransformTHR(m_context, in, TYPE_CMYK_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
        // The finished transform does not need its profiles, so both are closed whether or not it
        // was created.
        if (in) cmsCloseProfile(in);
        if (out) cmsCloseProfile(out);
        return transform ? Transform(transform, cmsDeleteTransform) : Transform();
    }

    std::mutex m_mutex;
    cmsContext m_context;
    std::vector<std::pair<QByteArray, Transform>> m_entries;  // most recent first
};

// Integers up to 16 bits use their full nominal range; floats and wider integers need the
// page's SMinSampleValue/SMaxSampleValue or, without them, its actual range.
bool NominalScale(const Layout& l, Scale* scale) {
    if (l.format == SAMPLEFORMAT_IEEEFP || l.bps > 16 || l.complex) return false;
    const double levels = std::ldexp(1.0, l.bps) - 1;
    // Signed samples start at their most negative value: for 8 bits the range is -128 to 127, so a
    // stored 0 becomes mid-grey 128. For 12 unsigned bits it is 0 to 4095.
    const double lo = l.format == SAMPLEFORMAT_INT ? -std::ldexp(1.0, l.bps - 1) : 0.0;
    *scale = Scale::Range(lo, lo + levels);
    return true;
}

// Leaves *scale alone unless both tags are present, finite and in rising order; ReadColour then
// asks for the page's actual range instead.
bool TaggedScale(TIFF* tif, Scale* scale) {
    double lo = 0, hi = 0;
    if (!TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &lo) || !TIFFGetField(tif, TIFFTAG_SMAXSAMPLEVALUE, &hi) ||
        !std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo))
        return false;
    *scale = Scale::Range(lo, hi);
    return true;
}

// Called only for Model::Palette, which ReadLayout chooses only if all three colormap arrays exist
// and the depth is at most 16 bits. That is why the pointers are used unchecked and n is at most
// 65536.
void SetUpPalette(TIFF* tif, const Layout& l, Colour* c) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b);
    const size_t n = size_t(1) << l.bps;
    // Like libtiff: a colormap whose entries all fit in 8 bits was written as 8-bit.
    bool eightBit = true;
    for (size_t i = 0; i < n && eightBit; ++i) eightBit = r[i] < 256 && g[i] < 256 && b[i] < 256;
    // Ordinary 16-bit entries keep their high byte, so 65535 becomes 255; entries already in 8-bit
    // form are used as they are.
    const int shift = eightBit ? 0 : 8;
    c->palette.resize(n);
    for (size_t i = 0; i < n; ++i) c->palette[i] = qRgb(r[i] >> shift, g[i] >> shift, b[i] >> shift);
}

void SetUpIcc(TIFF* tif, Colour* c, const Note& note) {
    uint32_t size = 0;
    void* data = nullptr;
    // A page without a profile is normal and passes without a message; the null transform makes
    // Compose use its simple conversion.
    if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &data) || !data || size == 0) return;
    // The QByteArray takes a copy of the profile. The cache keeps it as a key, while `data` points
    // to memory that belongs to the TIFF handle.
    c->cmyk = CmykTransforms::Get(QByteArray(static_cast<const char*>(data), qsizetype(size)));
    if (!c->cmyk) note(QStringLiteral("Decode: the CMYK page's ICC profile is unusable; converting naively"));
}

// Opacity has an absolute meaning, so it never uses the page's tagged or actual range as colour
// may: floats run from 0 to 1, and integers wider than 16 bits from 0 to 2^bps - 1.
Scale AlphaScale(const Layout& l) {
    Scale scale;
    if (l.format == SAMPLEFORMAT_IEEEFP) scale = Scale::Range(0.0, 1.0);
    else if (!NominalScale(l, &scale)) scale = Scale::Range(0.0, std::ldexp(1.0, l.bps) - 1);
    return scale;
}

// Bilevel pages (faxes, scans) of one sample, composed straight from the bits.
bool ComposeRow1(const Layout& l, const uint8_t* row, size_t first, size_t count, QRgb* out) {
    if (l.bps != 1 || l.spp != 1 || l.format != SAMPLEFORMAT_UINT || l.alpha >= 0) return false;
    if (l.model != Model::Grey && l.model != Model::InvertedGrey) return false;
    const QRgb one = l.model == Model::Grey ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    const QRgb zero = l.model == Model::Grey ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    for (size_t i = 0; i < count; ++i) {
        const size_t x = first + i;
        // The leftmost pixel is the highest bit: pixel 10 is in byte 1 under the mask 0x80 >> 2 =
        // 0x20.
        out[i] = (row[x >> 3] & (0x80 >> (x & 7))) ? one : zero;
    }
    return true;
}

// The common cases, bilevel and 8-bit opaque grey or RGB samples in one plane, composed
// straight from the bytes; false when the page is not of that kind.
// 16-bit opaque grey or RGB in one plane, to 8 bits as the nominal scale rounds them.
bool ComposeRow16(const Layout& l, const uint8_t* bytes, size_t first, size_t count, QRgb* out) {
    if (l.format != SAMPLEFORMAT_UINT || l.separate || l.alpha >= 0) return false;
    const size_t stride = size_t(l.spp);
    const auto at = [&](size_t x, int s) {
        uint16_t v;
        std::memcpy(&v, bytes + ((first + x) * stride + size_t(s)) * 2, 2);
        // Rounds to the nearest of 256 levels, which lie 257 apart: 128 gives 0 and 129 gives 1.
        // The largest intermediate value, 65535 * 255 + 32767, fits in 32 bits.
        return (uint32_t(v) * 255 + 32767) / 65535;
    };
    switch (l.model) {
    case Model::Grey:
        for (size_t x = 0; x < count; ++x) {
            const uint32_t v = at(x, 0);
            out[x] = qRgb(int(v), int(v), int(v));
        }
        return true;
    case Model::InvertedGrey:
        for (size_t x = 0; x < count; ++x) {
            // Inverted after rounding, in the same order as the general path in Compose, so both
            // give the same shade.
            const int v = 255 - int(at(x, 0));
            out[x] = qRgb(v, v, v);
        }
        return true;
    case Model::Rgb:
        for (size_t x = 0; x < count; ++x) out[x] = qRgb(int(at(x, 0)), int(at(x, 1)), int(at(x, 2)));
        return true;
    default: return false;
    }
}

// Chooses the routine by depth. A false result means nothing was written to `out`, so Compose can
// start afresh on the general path. Only one plane is passed in, so separate planes are refused
// for multi-sample pages.
bool ComposeRowDirect(const Layout& l, const uint8_t* row, size_t first, size_t count, QRgb* out) {
    if (l.bps == 1) return ComposeRow1(l, row, first, count, out);
    if (l.bps == 16) return ComposeRow16(l, row, first, count, out);
    // At this depth the nominal range is already 0 to 255, so samples are copied without scaling.
    // Extra samples that are not alpha are stepped over by the stride.
    if (l.bps != 8 || l.format != SAMPLEFORMAT_UINT || l.separate || l.alpha >= 0) return false;
    const size_t stride = size_t(l.spp);
    row += first * stride;
    switch (l.model) {
    case Model::Grey:
        for (size_t x = 0; x < count; ++x) out[x] = qRgb(row[x * stride], row[x * stride], row[x * stride]);
        return true;
    case Model::InvertedGrey:
        for (size_t x = 0; x < count; ++x) {
            const int v = 255 - row[x * stride];
            out[x] = qRgb(v, v, v);
        }
        return true;
    case Model::Rgb:
        for (size_t x = 0; x < count; ++x) {
            const uint8_t* p = row + x * stride;
            out[x] = qRgb(p[0], p[1], p[2]);
        }
        return true;
    default: return false;
    }
}

QString LayoutError(const Layout& l) {
    return QStringLiteral("Decode: cannot decode %1 x %2, %3 x %4-bit samples (format %5)")
        .arg(l.width)
        .arg(l.height)
        .arg(l.spp)
        .arg(l.bps)
        .arg(l.format);
}

}  // namespace

// Expects a freshly constructed Layout: fields such as `alpha` and `associated` are written only
// when the directory provides them and would otherwise keep values from an earlier page.
bool ReadLayout(TIFF* tif, Layout* l, const Note& note) {
    uint16_t bps = 1, spp = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l->height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l->compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l->photometric))  // as libtiff's RGBA interface guesses
        l->photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
    l->bps = bps;
    l->spp = spp;
    l->complex = format == SAMPLEFORMAT_COMPLEXINT || format == SAMPLEFORMAT_COMPLEXIEEEFP;
    // Complex formats are reduced to the format of their two parts, which is what Unpack is given.
    // Untyped (void) data is treated as unsigned.
    if (format == SAMPLEFORMAT_COMPLEXINT) l->format = SAMPLEFORMAT_INT;
    else if (format == SAMPLEFORMAT_COMPLEXIEEEFP) l->format = SAMPLEFORMAT_IEEEFP;
    else l->format = (format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_IEEEFP) ? format : SAMPLEFORMAT_UINT;
    l->tiled = TIFFIsTiled(tif);
    // With a single sample the two planar configurations store the same bytes, so such a page
    // counts as interleaved.
    l->separate = planar == PLANARCONFIG_SEPARATE && spp > 1;

    // A complex sample's two numbers are each a sample of half its bits.
    const int part = l->complex ? (bps % 2 == 0 ? bps / 2 : 0) : bps;
    // Admits just the depths that Unpack can read. A complex sample with an odd number of bits has
    // `part` 0 and fails here.
    const bool depthOk = l->format == SAMPLEFORMAT_IEEEFP ? (part == 16 || part == 24 || part == 32 || part == 64)
                         : l->complex                     ? (part == 8 || part == 16 || part == 32 || part == 64)
                                                          : ((bps >= 1 && bps <= 32) || bps == 64);
    if (!depthOk || spp < 1 || l->width == 0 || l->height == 0 ||
        (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_INT && format != SAMPLEFORMAT_IEEEFP &&
         format != SAMPLEFORMAT_VOID && !l->complex)) {
        note(LayoutError(*l));
        return false;
    }

    // Colour model.
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    if (!extraTypes) extraCount = 0;
    // Keeps spp - extraCount from going negative if the tag declares more extra samples than a
    // pixel has.
    extraCount = std::min<uint16_t>(extraCount, spp);
    switch (l->photometric) {
    case PHOTOMETRIC_MINISWHITE: l->model = Model::InvertedGrey; break;
    case PHOTOMETRIC_PALETTE: {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        // Without a usable colormap the page is shown as grey from its raw indices rather than
        // refused. The limit of 16 bits also bounds the table that SetUpPalette fills.
        const bool map = bps <= 16 && l->format != SAMPLEFORMAT_IEEEFP && !l->complex &&
                         TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) && r && g && b;
        l->model = map ? Model::Palette : Model::Grey;
        break;
    }
    case PHOTOMETRIC_RGB: l->model = spp >= 3 ? Model::Rgb : Model::Grey; break;
    // With fewer than four inks there is no CMYK to convert; the first ink is shown inverted, as
    // more ink means darker.
    case PHOTOMETRIC_SEPARATED: l->model = spp >= 4 ? Model::Cmyk : Model::InvertedGrey; break;
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_YCBCR:   // only reaches here when libtiff's RGBA interface refused it:
    case PHOTOMETRIC_CIELAB:  // show the first channel (luma / lightness) as grey
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV: l->model = Model::Grey; break;
    // For an unknown photometric value the samples left after the extra ones decide: three or more
    // are taken as RGB.
    default: l->model = spp - extraCount >= 3 ? Model::Rgb : Model::Grey; break;
    }
    l->colours = l->model == Model::Rgb ? 3 : l->model == Model::Cmyk ? 4 : 1;
    for (int i = 0; i < extraCount; ++i) {
        // Extra samples come last in a pixel: with 4 samples of which 1 is extra, its index is 3.
        // The first one marked as alpha wins, and one that would overlap a colour sample is passed
        // over.
        const int index = spp - extraCount + i;
        if ((extraTypes[i] == EXTRASAMPLE_ASSOCALPHA || extraTypes[i] == EXTRASAMPLE_UNASSALPHA) &&
            index >= l->colours) {
            l->alpha = index;
            l->associated = extraTypes[i] == EXTRASAMPLE_ASSOCALPHA;
            break;
        }
    }

    // Chunks.
    if (l->tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l->chunkW);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &l->chunkH);
    } else {
        uint32_t rows = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        l->chunkW = l->width;
        // An absent tag defaults to the largest 32-bit number, meaning one strip for the whole
        // page; the minimum brings that down to the page height.
        l->chunkH = rows == 0 ? l->height : std::min(rows, l->height);
    }
    if (l->chunkW == 0 || l->chunkH == 0 || !Mul(uint64_t(l->chunkW) * l->PlaneSamples(), uint64_t(bps), &l->rowBits)) {
        note(LayoutError(*l));
        return false;
    }
    // Rows are padded to whole bytes: 5 pixels of 1 bit take 1 byte, and 3 pixels of 12 bits take
    // 36 bits, so 5 bytes.
    l->rowBytes = (l->rowBits + 7) / 8;
    if (l->rowBytes > uint64_t(kMaxAlloc)) {
        note(QStringLiteral("Decode: a row of %1 pixels is too long to decode").arg(l->chunkW));
        return false;
    }
    if (!Mul(l->rowBytes, l->chunkH, &l->chunkBytes) ||
        l->chunkBytes > uint64_t(l->tiled ? kMaxTileBytes : INT64_MAX)) {
        note(QStringLiteral("Decode: a strip or tile of %1 x %2 is too large").arg(l->chunkW).arg(l->chunkH));
        return false;
    }
    if (l->colours > l->spp) {  // malformed: not enough samples for the model
        note(LayoutError(*l));
        return false;
    }
    // Rounds up, so a partly filled last chunk counts: width 1000 with chunks of 256 gives 4. The
    // sum is taken in 64 bits because it could pass the 32-bit limit for very wide pages.
    l->chunksAcross = uint32_t((uint64_t(l->width) + l->chunkW - 1) / l->chunkW);
    l->chunksDown = uint32_t((uint64_t(l->height) + l->chunkH - 1) / l->chunkH);
    return true;
}

// The order here, colours first and then alpha, is the order in which RowComposer expects its
// plane pointers and StripRows its handles. Separate samples that are not shown are left out and
// so never read.
std::vector<int> Layout::Planes() const {
    std::vector<int> planes;
    if (!separate) return {0};
    planes.reserve(size_t(std::max(spp, 0)) + 1);
    for (int s = 0; s < std::min(colours, spp); ++s) planes.push_back(s);
    if (alpha >= 0) planes.push_back(alpha);
    return planes;
}

// While `needsRange` is set, `colour` still holds the default scale of 0 to 255; the real one has
// to be built from the values that RowComposer::Range gathers before any row is composed.
Colour ReadColour(TIFF* tif, const Layout& l, const Note& note) {
    Colour c;
    // The tagged range of complex samples is that of their parts, not of the magnitudes shown.
    if (l.model == Model::Palette) SetUpPalette(tif, l, &c);
    else if (!NominalScale(l, &c.colour) && (l.complex || !TaggedScale(tif, &c.colour))) c.needsRange = true;
    if (l.model == Model::Cmyk) SetUpIcc(tif, &c, note);
    if (l.alpha >= 0) c.alpha = AlphaScale(l);
    return c;
}

// ---------------------------------------------------------------------------------------
// Rows

RowComposer::RowComposer(const Layout& l, const Colour& c) : m_l(l), m_c(c), m_values(l.separate ? l.spp : 1) {}

// Must agree with what Compose writes: it multiplies colours by alpha whenever the layout has an
// alpha channel.
QImage::Format RowComposer::Format() const {
    return m_l.alpha >= 0 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

bool RowComposer::Uniform(const uint8_t* const* planes, size_t first, size_t count) const {
    const size_t n = m_l.separate ? m_l.Planes().size() : 1;
    // The size of one pixel within one plane, counting samples that are not shown. Pixels that
    // differ only in such a sample are therefore not uniform, though they would look the same.
    const uint64_t bits = uint64_t(m_l.bps) * m_l.PlaneSamples();
    for (size_t i = 0; i < n; ++i)
        if (!UniformBits(planes[i], first, count, bits)) return false;
    return true;
}

void RowComposer::UnpackPlanes(const uint8_t* const* planes, size_t first, size_t count) {
    const std::vector<int> read = m_l.Planes();
    const size_t spp = size_t(m_l.PlaneSamples());
    // Interleaved pixels with many more samples than are shown (a file may declare tens of
    // thousands): only each pixel's leading samples, which hold colour and alpha, are read.
    const size_t used = size_t(std::max(m_l.colours, m_l.alpha + 1));
    // With 3 colours and no alpha, 7 samples per pixel are still unpacked in one run, but from 8
    // on only the first 3 of each pixel are. Separate planes hold one sample per pixel, so their
    // stride is always 1.
    m_stride = spp > used + kSparseSamples ? used : spp;
    for (size_t i = 0; i < read.size(); ++i) {
        // Separate planes are stored under their sample number, not their position in `read`: for
        // planes 0, 1, 2 and 4 the fourth pointer fills m_values[4], where a lookup by l.alpha
        // finds it.
        std::vector<double>& row = m_values[m_l.separate ? read[i] : 0];
        row.resize(count * m_stride);
        const auto unpack = m_l.complex ? UnpackComplex : Unpack;
        if (m_stride == spp) {
            unpack(planes[i], first * spp, row.size(), m_l.bps, m_l.format, row.data());
            continue;
        }
        for (size_t x = 0; x < count; ++x)
            unpack(planes[i], (first + x) * spp, m_stride, m_l.bps, m_l.format, row.data() + x * m_stride);
    }
}

// The caller supplies starting values for lo and hi, and can call this over many rows to gather
// the range of a page. Alpha is not included.
void RowComposer::Range(const uint8_t* const* planes, size_t first, size_t count, double& lo, double& hi) {
    UnpackPlanes(planes, first, count);
    const auto at = [&](int sample, size_t x) {
        return m_l.separate ? m_values[sample][x] : m_values[0][x * m_stride + size_t(sample)];
    };
    for (int s = 0; s < m_l.colours; ++s)
        for (size_t x = 0; x < count; ++x) {
            const double v = at(s, x);
            // One infinity or NaN would spoil the scale for the whole page. If no value is finite,
            // lo and hi stay as they were.
            if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
        }
}

void RowComposer::Compose(const uint8_t* const* planes, size_t first, size_t count, QRgb* out) {
    if (ComposeRowDirect(m_l, planes[0], first, count, out)) return;
    UnpackPlanes(planes, first, count);
    const auto at = [&](int sample, size_t x) {
        return m_l.separate ? m_values[sample][x] : m_values[0][x * m_stride + size_t(sample)];
    };
    // Four bytes per pixel for every model: CMYK needs all four as input to the transform, and the
    // others use the first three for RGB.
    m_work.resize(count * 4);
    uint8_t* rgb = m_work.data();
    const Layout& l = m_l;
    const Colour& c = m_c;
    for (size_t x = 0; x < count; ++x) {
        uint8_t* p = rgb + x * 4;
        switch (l.model) {
        case Model::Grey: p[0] = p[1] = p[2] = c.colour(at(0, x)); break;
        case Model::InvertedGrey: p[0] = p[1] = p[2] = 255 - c.colour(at(0, x)); break;
        case Model::Palette: {
            const double index = at(0, x);
            // Indices from signed samples can be negative and go to entry 0; those past the end go
            // to the last entry.
            const QRgb q = c.palette[index > 0 ? std::min<size_t>(size_t(index), c.palette.size() - 1) : 0];
            p[0] = qRed(q), p[1] = qGreen(q), p[2] = qBlue(q);
            break;
        }
        case Model::Rgb:
            for (int s = 0; s < 3; ++s) p[s] = c.colour(at(s, x));
            break;
        case Model::Cmyk:
            for (int s = 0; s < 4; ++s) p[s] = c.colour(at(s, x));
            if (!c.cmyk) {
                // Each channel is what its ink and the black leave over: no cyan with black 128
                // gives 255 * 127 / 255 = 127 for red, and full cyan gives 0.
                const int k = 255 - p[3];
                for (int s = 0; s < 3; ++s) p[s] = uint8_t((255 - p[s]) * k / 255);
            }
            break;
        }
    }
    if (l.model == Model::Cmyk && c.cmyk) {
        // lcms2 converts in place when input and output strides match: pack RGB to 3 bytes.
        std::vector<uint8_t> converted(count * 3);
        // Converts the whole row in one call. The result is copied back to four bytes per pixel so
        // that the alpha step below reads the same layout for every model.
        cmsDoTransform(c.cmyk.get(), rgb, converted.data(), cmsUInt32Number(count));
        for (size_t x = 0; x < count; ++x) std::memcpy(rgb + x * 4, converted.data() + x * 3, 3);
    }
    for (size_t x = 0; x < count; ++x) {
        const uint8_t* p = rgb + x * 4;
        if (l.alpha < 0) {
            out[x] = qRgb(p[0], p[1], p[2]);
            continue;
        }
        const int a = c.alpha(at(l.alpha, x));
        int r = p[0], g = p[1], b = p[2];
        if (l.associated) {
            // These colours are already multiplied by alpha, but colour and alpha are scaled
            // separately and may disagree. A premultiplied pixel must not have a channel above its
            // alpha, so each is capped.
            r = std::min(r, a), g = std::min(g, a), b = std::min(b, a);
        } else {
            // Multiplies with rounding to nearest: 200 at alpha 128 gives (25600 + 127) / 255 =
            // 100.
            r = (r * a + 127) / 255, g = (g * a + 127) / 255, b = (b * a + 127) / 255;
        }
        out[x] = qRgba(r, g, b, a);
    }
}

}  // namespace nv::tiffdetail
