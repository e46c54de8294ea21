// Printing the pages of the shown file.

#include "CNorvaleViewerView.h"
#include "Dialogs.h"

#include <QPainter>
#include <QPrinter>

void CNorvaleViewerView::OnFilePrint() {
    if (!IsReady()) return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setFromTo(1, int(m_pImage->PageCount()));
    // The page count is capped at 65535 before it goes to the dialog. A false answer ends here,
    // before anything is painted.
    if (!Dialogs().ChoosePrintPages(window(), printer, int(std::min<unsigned>(m_pImage->PageCount(), 0xFFFF)))) return;
    PrintPages(printer);
}

void CNorvaleViewerView::PrintPages(QPrinter& printer) {
    if (!IsReady()) return;
    const int last = int(m_pImage->PageCount());
    // A range counts only with a first page above 0; otherwise all pages are printed. In a file of
    // 10 pages, a range of 3 to 20 prints 3 to 10.
    const bool range = printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0;
    const int from = range ? std::max(1, printer.fromPage()) : 1;
    const int to = range ? std::min(last, printer.toPage()) : last;
    QPainter painter;
    if (!painter.begin(&printer)) return;
    // The printable area in device pixels; each page is stretched over it, unturned.
    const QRect area = printer.pageLayout().paintRectPixels(printer.resolution());
    for (int page = from; page <= to; ++page) {
        // Beginning the painter has already opened the first sheet, so a new one is started only
        // between pages.
        if (page > from) printer.newPage();
        m_pImage->DrawForPrint(unsigned(page - 1), painter, area.width(), area.height());
    }
    painter.end();
}
