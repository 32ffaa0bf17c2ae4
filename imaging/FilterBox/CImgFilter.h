#pragma once
// The deskew and crop filter's class. The records of UpdateScanParams and the crop memory of Straighten
// are guarded by one mutex; the image work runs outside it, so two pages may be straightened at once.
#include "imaging/FilterBox/PageInfo.h"
#include "imaging/FilterBox/PixelStore.h"
#include "interfaces/IKFImgFilter.h"
#include "platform/com/ComObject.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kf::filterbox {

// What a page straightened under a key leaves for the back of its sheet.
struct CropMemoryEntry {
    CropBox FirstBox;
    CropBox SecondBox;
    double Angle = 0;  // degrees, clockwise on screen: the rotation applied to the page
};

// The first key and the largest; after the largest the keys start again at the first. The numbers below
// the first are the scan process's own straightening modes (0 none, 1 to 3 beside the page, 4 the
// device's own).
constexpr LONG kFirstKey = 5;
constexpr LONG kLastKey = 0x7FFFFFFF;

// The path Straighten writes beside page: its file name up to the last "." (all of it without one)
// followed by "DSKW.BMP".
std::filesystem::path straightenedPath(const std::filesystem::path& page);
// True when the file name of page holds "b.bmp", in any case, after its first character.
bool isBackPageName(const std::filesystem::path& page);

class CImgFilter final : public kf::com::ComObject<CImgFilter, IKFImgFilter> {
public:
    HRESULT Straighten(const BSTR& Filename, LONG mode) override;
    HRESULT UpdateScanParams(_KFSCANINFO* pScanInfo) override;

    // The key the next UpdateScanParams answers (kFirstKey to kLastKey); for tests of the wrap.
    void setNextKey(LONG key);

private:
    HRESULT straighten(const std::filesystem::path& page, LONG mode, PixelStore& store);

    std::mutex m_mutex;
    LONG m_nextKey = kFirstKey;
    std::map<LONG, _KFSCANINFO> m_scanRecords;
    std::map<LONG, CropMemoryEntry> m_cropMemory;
    // The pixel memory of the pages, kept from page to page: one store per page being straightened at once.
    std::vector<std::unique_ptr<PixelStore>> m_idleStores;
};

} // namespace kf::filterbox
