#pragma once

// Room imaging/write/jpeg/: JPEG pages turned block by block in the DCT domain.

// JPEG pages turned in the DCT domain: every 8 x 8 coefficient block of the turned page is a
// block of the page moved and transposed or sign-flipped, quantized with the page's own
// tables (transposed with it) and coded with its own Huffman tables. Where the page's size
// does not allow that for a component (the edge that moves to the top or left is not a whole
// number of blocks), only that component's blocks are worked out again from the samples, and
// quantized with the same tables; the page then gets Huffman tables of its own, made from a
// sample of its turned blocks.

#include "PageTags.h"
#include "WriterParts.h"

#include <functional>

namespace nv::writer {

enum class JpegTurnResult {
    Written,  // the page's tags and strips or tiles are written; its directory is not
    NotHere,  // nothing written: the page is for the sample turn (libjpeg cannot read it)
    Failed,   // work.problem says why, work.spoiled whether the output holds part of it
};

JpegTurnResult TurnJpegPage(PageWork& work, const Turn& turn, bool bake, PageTags& tags,
                            const std::function<bool()>& reselect);

}  // namespace nv::writer
