// The button page's format options menu: a right click on the format list shows the options of the row
// under the pointer; the quality, PDF/A and MRC commands change the event profile's JPEG and PDF quality.
#include "config/KeyfoldEvent.h"

#include "platform/ui/Controls.h"
#include "shared/OptionFlags.h"

namespace kf::config {

using namespace kf::ui;

bool CKeyfoldEvent::onContextMenu(int id, Point screenPoint)
{
    if (kf::shared::IsProfileLockingEnabled()) return true;
    if (id != IDC_FORMATS) return false;
    ListBox& list = listBox(IDC_FORMATS);
    // A menu opened from the keyboard comes at (-1, -1): no row lies there.
    const auto [row, outside] = list.itemFromPoint(list.screenToClient(screenPoint));
    m_contextFormatRow = outside ? -1 : row;

    FormatMenuInputs in;
    in.row = m_contextFormatRow;
    in.rowAvailable = m_contextFormatRow >= 0 && (list.getItemData(m_contextFormatRow) & kFormatAvailable) != 0;
    in.jpgQuality = m_event.JPGQuality;
    in.pdfQuality = m_event.PDFQuality;
    in.textFormat = m_textFormat;
    in.imageFormat = m_imageFormat;
    in.jpegFormat = m_jpegFormat;
    in.masks = m_masks;
    in.ocrAvailable = m_contextFormatRow == 4 && IsOcrAvailable();
    in.ocrEngineMask = configureState().OcrEngineMask.value_or(0);
    // The SDK libraries are looked for only for the rows whose menu shows MRC.
    in.anySdk = (m_contextFormatRow == 3 || in.ocrAvailable) && m_sdk.anyInstalled();
    const PreparedFormatMenu prepared = prepareFormatMenu(in);
    if (!prepared.menu.isNull()) trackPopupMenu(prepared.menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, screenPoint, window());
    return prepared.handled;
}

bool CKeyfoldEvent::onFormatMenuCommand(int id)
{
    DWORD jpg = m_event.JPGQuality;
    DWORD pdf = m_event.PDFQuality;
    switch (id) {
    case ID_QUALITY_MINIMIZE: case ID_TEXT_QUALITY_MINIMIZE: applyQuality(m_contextFormatRow, kQualityMinimize, jpg, pdf); break;
    case ID_QUALITY_NORMAL: case ID_TEXT_QUALITY_NORMAL: applyQuality(m_contextFormatRow, kQualityNormal, jpg, pdf); break;
    case ID_QUALITY_MAXIMIZE: case ID_TEXT_QUALITY_MAXIMIZE: applyQuality(m_contextFormatRow, kQualityMaximize, jpg, pdf); break;
    case ID_PDF_A: pdf = togglePdfA(pdf); break;
    case ID_USE_MRC: case ID_TEXT_USE_MRC: pdf = toggleMrc(pdf); break;
    default: return false;
    }
    m_event.JPGQuality = jpg;
    m_event.PDFQuality = pdf;
    setDirty(true);
    return true;
}

} // namespace kf::config
