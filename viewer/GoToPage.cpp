// Showing a page chosen by its number.

#include "CNorvaleViewerView.h"
#include "PageRange.h"

// Takes an index from 0. One outside the file is ignored without a message, so callers that want
// one must check first.
void CNorvaleViewerView::ShowPage(int page) {
    if (!IsReady() || page < 0 || page >= int(m_pImage->PageCount())) return;
    // Choosing the page already shown selects nothing again but still refreshes the title.
    if (page != m_pImage->CurrentPage()) m_pImage->SelectPage(page);
    UpdateTitle();
}

std::vector<int> CNorvaleViewerView::PageAngles() const {
    if (!m_pImage) return {};
    // The shown page's entry is stale until the engine stores its angle on a page change.
    std::vector<int> angles = m_pImage->PageRotations();
    const int shown = m_pImage->CurrentPage();
    if (shown >= 0 && size_t(shown) < angles.size()) angles[size_t(shown)] = m_pImage->Rotation();
    return angles;
}

void CNorvaleViewerView::OnGoToPage() {
    if (!IsReady()) return;
    const int count = int(m_pImage->PageCount());
    // The dialog counts from 1: index 4 is offered as 5, and ParsePageNumber takes the 1 off
    // again.
    const QString text = Dialogs().GoToPageText(window(), m_pImage->CurrentPage() + 1, count);
    // Null means cancelled. An empty answer goes on and gets the warning below.
    if (text.isNull()) return;
    const std::optional<int> page = nv::ParsePageNumber(text, count);
    if (!page) {
        Dialogs().ShowMessage(window(),
                              count == 1 ? QStringLiteral("The file has one page: 1 is the only page number.")
                                         : QStringLiteral("Type a page number from 1 to %1.").arg(count),
                              QStringLiteral("Go to Page"), QMessageBox::Warning);
        return;
    }
    ShowPage(*page);
}
