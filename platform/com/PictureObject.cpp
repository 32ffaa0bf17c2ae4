#include "platform/com/PictureObject.h"

#include "platform/com/ComObject.h"

#include <utility>

namespace kf::com {
namespace {

constexpr LONG kHimetricPerInch = 2540;
constexpr LONG kScreenDotsPerInch = 96;

LONG toHimetric(LONG pixels) { return static_cast<LONG>(static_cast<long long>(pixels) * kHimetricPerInch / kScreenDotsPerInch); }

class CPicture final : public kf::com::ComObject<CPicture, IPicture> {
public:
    CPicture(PictureBits bits, std::int16_t type) : m_bits(std::move(bits)), m_type(type) {}

    HRESULT get_Type(std::int16_t* type) override
    {
        if (!type) return E_POINTER;
        *type = m_type;
        return S_OK;
    }
    HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override
    {
        if (!width) return E_POINTER;
        *width = toHimetric(m_bits.width);
        return S_OK;
    }
    HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override
    {
        if (!height) return E_POINTER;
        *height = toHimetric(m_bits.height);
        return S_OK;
    }
    HRESULT GetBits(PictureBits* bits) override
    {
        if (!bits) return E_POINTER;
        try {
            *bits = m_bits;
            return S_OK;
        } catch (...) {
            return kf::core::hresultFromCurrentException("IPicture::GetBits");
        }
    }

private:
    const PictureBits m_bits;
    const std::int16_t m_type;
};

} // namespace

ComPtr<IPicture> createPicture(PictureBits bits, std::int16_t type)
{
    if (type != PICTYPE_ICON && type != PICTYPE_BITMAP) throw kf::core::HResultError(E_INVALIDARG, "picture type");
    if (bits.width < 0 || bits.height < 0 ||
        bits.pixels.size() != static_cast<std::size_t>(bits.width) * static_cast<std::size_t>(bits.height))
        throw kf::core::HResultError(E_INVALIDARG, "picture bits do not match the picture's size");
    return CPicture::make(std::move(bits), type);
}

} // namespace kf::com
