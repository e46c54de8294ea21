#pragma once

// Which tags a written page keeps, swaps, sets afresh or drops, and why; and the page's EXIF
// and GPS directories, written ahead of it.

#include "WriterParts.h"

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace nv::writer {

class PageTags {
public:
    explicit PageTags(bool bigTiff) : m_bigTiff(bigTiff) {}

    // Writes the EXIF and GPS directories of the source's page ahead of the page, which will
    // point at them. Reading them moves the source handle off the page: `reselect` loads the
    // page again. A broken one is left out, as a reader would.
    bool WriteMetadataDirectories(TIFF* in, TIFF* out, const Turn& turn, const std::function<bool()>& reselect,
                                  QString* why);

    // Sets the tags of the page's directory on out: its layout from o, the rest copied from
    // in as the policy says.
    bool WriteTags(TIFF* in, TIFF* out, const TiffFacts& page, const Output& o, QString* why);

    // libtiff writes the pointers at EXIF and GPS directories as type IFD; Exif has them LONG,
    // and archival checkers hold a file to that. Rewrites their type in the flushed file.
    bool PointersAsLong(TIFF* out, QString* why) const;

private:
    void CopyCustomTags(TIFF* in, TIFF* out, const std::function<bool(uint32_t)>& skip);

    bool m_bigTiff;
    std::deque<std::string> m_fieldNames;  // of tags registered on the output, which keeps pointers to them
    std::vector<std::pair<uint32_t, uint64_t>> m_metadata;  // directories written for this page
    bool m_pointed = false;                                 // whether a page points at one
};

}  // namespace nv::writer
