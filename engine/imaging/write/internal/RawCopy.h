#pragma once

// Copying a page's compressed strips or tiles byte for byte.

#include "WriterParts.h"

#include <vector>

namespace nv::writer {

// Checks, before anything is written, that every strip or tile lies inside the source file
// of fileSize bytes and that there are as many as the page's size calls for, and gets a
// buffer for the largest; false and work.problem (a refusal) otherwise.
bool PrepareRawCopy(PageWork& work, uint64_t fileSize, std::vector<uint8_t>* buffer);

// Copies them into the output's current directory, whose tags are set.
bool CopyRawChunks(PageWork& work, std::vector<uint8_t>& buffer);

}  // namespace nv::writer
