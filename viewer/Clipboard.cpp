// Copying the shown page to the clipboard, as it is shown.

#include "Clipboard.h"

#include "CNorvaleViewerView.h"
#include "WaitCursor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QTransform>

namespace nv {

// Sizes are divided rounding up, so a side never falls to 0. A page of 10000 x 8000 is 80 million
// pixels, above the default limit of 33554432; at reduction 2 it is 5000 x 4000, 20 million, and 2
// is returned. The bound of 1 << 30 ends the loop even for a limit below 1 and keeps the last
// doubling within int.
int ClipboardReduction(qint64 width, qint64 height, qint64 limit) {
    int reduction = 1;
    // Each halving takes the page to the next level of its pyramid, which is ready to draw.
    while (reduction < (1 << 30) &&
           ((width + reduction - 1) / reduction) * ((height + reduction - 1) / reduction) > limit)
        reduction *= 2;
    return reduction;
}

}  // namespace nv

void CNorvaleViewerView::OnEditCopy() {
    if (!IsReady()) return;
    const nv::WaitCursor wait;
    int width = 0;
    int height = 0;
    m_pImage->GetNaturalSize(width, height);
    if (width <= 0 || height <= 0) return;
    const int reduction = nv::ClipboardReduction(width, height);
    // The same rounding up as in ClipboardReduction, so the image has just the pixel count that
    // was held to the limit.
    const QSize size((width + reduction - 1) / reduction, (height + reduction - 1) / reduction);
    QImage page(size, QImage::Format_RGB32);
    if (page.isNull()) {
        Dialogs().ShowMessage(window(), QStringLiteral("There is not enough memory to copy the page."), {},
                              QMessageBox::Warning);
        return;
    }
    // A new QImage holds uninitialised memory; whatever the drawing leaves untouched must come out
    // white.
    page.fill(Qt::white);
    {
        // The inner block ends the painter before the page is turned and handed over.
        QPainter painter(&page);
        m_pImage->DrawForPrint(unsigned(m_pImage->CurrentPage()), painter, size.width(), size.height());
    }
    if (const int angle = m_pImage->Rotation()) page = page.transformed(QTransform().rotate(angle));
    QGuiApplication::clipboard()->setImage(page);
    // The size told is read from page after the turn, since a quarter turn swaps width and height.
    if (reduction > 1 && m_pFrame)
        m_pFrame->SetStatusText(QStringLiteral("Copied at 1/%1 of the page's size (%2 x %3): the page is too large "
                                               "for the clipboard.")
                                    .arg(reduction)
                                    .arg(page.width())
                                    .arg(page.height()));
}
