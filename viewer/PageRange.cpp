/*
 * Turns page numbers typed by a user into indices from 0. Both parsers read numbers through one
 * strict helper and check them against the page count. The range parser does this part by part and
 * gives up at the first bad one, dropping the pages gathered so far.
 */
#include "PageRange.h"

#include <QStringList>

#include <algorithm>

namespace nv {

namespace {

// A whole decimal number of digits only: no sign, no blanks inside, no "0x", so that
// what the user reads is what is taken.
std::optional<int> Number(const QString& text) {
    const QString digits = text.trimmed();
    // Nine digits reach 999999999 at most, which fits an int. Leading zeros count towards the
    // nine.
    if (digits.isEmpty() || digits.size() > 9) return std::nullopt;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    return digits.toInt();
}

QString OutOfFile(int pageCount) {
    return pageCount == 1 ? QStringLiteral("The file has one page: 1 is the only page number.")
                          : QStringLiteral("Page numbers run from 1 to %1.").arg(pageCount);
}

}  // namespace

std::optional<int> ParsePageNumber(const QString& text, int pageCount) {
    const std::optional<int> number = Number(text);
    if (!number || *number < 1 || *number > pageCount) return std::nullopt;
    return *number - 1;
}

std::vector<int> ParsePageRange(const QString& text, int pageCount, QString* why) {
    const auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return std::vector<int>{};
    };
    std::vector<int> pages;
    std::vector<bool> listed(size_t(std::max(0, pageCount)), false);
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString& part : parts) {
        // Only the first dash splits: "1-2-3" leaves "2-3" as the last number, which Number
        // refuses, as it does the empty first number of "-3".
        const qsizetype dash = part.indexOf(QLatin1Char('-'));
        const std::optional<int> first = Number(dash < 0 ? part : part.left(dash));
        const std::optional<int> last = dash < 0 ? first : Number(part.mid(dash + 1));
        if (!first || !last) {
            return fail(part.trimmed().isEmpty()
                            ? QStringLiteral("Type pages as numbers and ranges, such as 1-3,7.")
                            : QStringLiteral("\"%1\" is no page number or range, such as 1-3,7.").arg(part.trimmed()));
        }
        // Must come before the loop, which indexes listed by these numbers.
        if (std::min(*first, *last) < 1 || std::max(*first, *last) > pageCount) return fail(OutOfFile(pageCount));
        if (*first > *last)
            return fail(QStringLiteral("The range %1-%2 runs backwards; write it as %2-%1.").arg(*first).arg(*last));
        // For "1-3,2" the first part adds 0, 1 and 2, and the second adds nothing.
        for (int page = *first - 1; page < *last; ++page) {
            if (listed[size_t(page)]) continue;
            listed[size_t(page)] = true;
            pages.push_back(page);
        }
    }
    return pages;
}

}  // namespace nv
