// Page numbers and lists as users type them, and the clipboard's size limit.

#include "Clipboard.h"
#include "PageRange.h"

#include <gtest/gtest.h>

namespace {

// Checks how typed page numbers and lists become zero-based page indices or are refused, and by
// how much a page is reduced for the clipboard. The tests walk tables of cases through plain
// functions and share no state. A failing row prints its input.
TEST(PageRange, PageNumbers) {
    const struct {
        const char* text;
        int count;
        std::optional<int> page;
    } cases[] = {
        {"1", 3, 0},
        {" 3 ", 3, 2},
        {"03", 3, 2},
        {"0", 3, std::nullopt},
        {"4", 3, std::nullopt},
        {"-1", 3, std::nullopt},
        {"+2", 3, std::nullopt},
        {"2.0", 3, std::nullopt},
        {"", 3, std::nullopt},
        {"1 2", 3, std::nullopt},
        {"abc", 3, std::nullopt},
        {"99999999999", 3, std::nullopt},
        {"1", 0, std::nullopt},
    };
    // Outer spaces and leading zeros pass; signs, fractions and inner spaces do not. 99999999999
    // is too large for an int and must be refused, not wrapped into range.
    for (const auto& c : cases)
        EXPECT_EQ(nv::ParsePageNumber(QString::fromUtf8(c.text), c.count), c.page) << '"' << c.text << '"';
}

TEST(PageRange, ListsOfPages) {
    const struct {
        const char* text;
        std::vector<int> pages;  // empty: refused
    } cases[] = {
        {"1-3,7", {0, 1, 2, 6}},
        {"7, 1 - 2", {6, 0, 1}},
        {"2-2", {1}},
        {"1-3,2", {0, 1, 2}},  // each page once
        {"1-10", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"3-1", {}},
        {"0", {}},
        {"0-2", {}},
        {"10-11", {}},
        {"11", {}},
        {"1,,2", {}},
        {"", {}},
        {"1-", {}},
        {"-3", {}},
        {"1-2-3", {}},
        {"a-b", {}},
    };
    // Pages keep the order typed, so "7, 1 - 2" gives 6, 0, 1. A range reaching past the last
    // page, such as 10-11 of 10, is refused whole, not cut short.
    for (const auto& c : cases) {
        QString why;
        EXPECT_EQ(nv::ParsePageRange(QString::fromUtf8(c.text), 10, &why), c.pages) << '"' << c.text << '"';
        // A reason is given exactly when the list is refused.
        EXPECT_EQ(why.isEmpty(), !c.pages.empty()) << '"' << c.text << "\": " << why.toStdString();
    }
    QString why;
    nv::ParsePageRange(QStringLiteral("3-1"), 10, &why);
    EXPECT_EQ(why, QStringLiteral("The range 3-1 runs backwards; write it as 1-3."));
    nv::ParsePageRange(QStringLiteral("0"), 10, &why);
    EXPECT_EQ(why, QStringLiteral("Page numbers run from 1 to 10."));
}

// The factor divides both sides and doubles until the area fits. Sides round up: 201 x 200 halves
// to 101 x 100, still over 10000, hence 4. The square of 1 << 20 needs 64 bits.
TEST(Clipboard, PagesAboveTheLimitAreHalvedUntilTheyFit) {
    const struct {
        qint64 width, height, limit;
        int reduction;
    } cases[] = {
        {100, 100, 10000, 1},
        {101, 100, 10000, 2},
        {200, 200, 10000, 2},
        {201, 200, 10000, 4},
        {1, 1, 1, 1},
        {3, 1, 1, 4},
        {1 << 20, 1 << 20, nv::kClipboardPixels, 256},
        {8192, 4096, nv::kClipboardPixels, 1},
        {8193, 4096, nv::kClipboardPixels, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nv::ClipboardReduction(c.width, c.height, c.limit), c.reduction) << c.width << " x " << c.height;
}

}  // namespace
