#pragma once

// Writes a page's samples turned: each strip or tile of the output is put together from the
// stored samples it shows and encoded with the output's codec, one at a time.

#include "WriteSamples.h"

namespace nv::writer {

bool WriteTurnedSamples(PageWork& work, const Output& o, StoredSamples& samples);

}  // namespace nv::writer
