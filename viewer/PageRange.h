#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace nv {

// A page number as a user types it (1 for the first page), as the page's index from 0;
// nothing when it is no whole number from 1 to pageCount.
std::optional<int> ParsePageNumber(const QString& text, int pageCount);

// Pages as a user lists them: numbers and ascending ranges separated by commas, such as
// "1-3,7" (blanks allowed around each part). The indices from 0, in the order typed, each
// once; empty, with *why saying what is wrong, when any part is no page of the file or a
// range runs backwards.
std::vector<int> ParsePageRange(const QString& text, int pageCount, QString* why);

}  // namespace nv
