/*
 * Builds picture objects over an immutable, shared image and finds that image again from a handle.
 * Each new picture enters its image in a process-wide table and takes its entry out when
 * destroyed. A lookup by handle goes through the same table and wraps the image it finds in
 * another picture, with a handle of its own. The table holds weak references, so it does not keep
 * an image alive.
 */
#include "platform/com/PictureObject.h"

#include "platform/com/ComObject.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace kf::com {
namespace {

constexpr LONG kHimetricPerInch = 2540;
constexpr LONG kScreenDotsPerInch = 96;

// Multiplies before dividing, in long long, so that precision is kept and the product need not fit
// in LONG. The division truncates: 32 pixels give 32 * 2540 / 96 = 846.
LONG toHimetric(LONG pixels) { return static_cast<LONG>(static_cast<long long>(pixels) * kHimetricPerInch / kScreenDotsPerInch); }

struct PictureImage {
    PictureBits bits;
    std::int16_t type = PICTYPE_NONE;
};

// The handles of the live pictures of this process. A handle names the image, not the object, so that
// finding it never touches a picture that is being released.
class HandleTable {
public:
    OLE_HANDLE add(std::weak_ptr<const PictureImage> image)
    {
        std::lock_guard lock(m_lock);
        // Handles are not reused while their picture lives; 0 is never one.
        do ++m_last;
        while (m_last == 0 || m_images.contains(m_last));
        m_images.emplace(m_last, std::move(image));
        return m_last;
    }
    void remove(OLE_HANDLE handle)
    {
        std::lock_guard lock(m_lock);
        m_images.erase(handle);
    }
    std::shared_ptr<const PictureImage> find(OLE_HANDLE handle) const
    {
        std::lock_guard lock(m_lock);
        const auto found = m_images.find(handle);
        // lock() gives null when the last owner has let go of the image but its entry is still in
        // the table, so callers see a dying picture as not found.
        return found == m_images.end() ? nullptr : found->second.lock();
    }

private:
    mutable std::mutex m_lock;
    OLE_HANDLE m_last = 0;
    std::unordered_map<OLE_HANDLE, std::weak_ptr<const PictureImage>> m_images;
};

HandleTable& handles()
{
    static HandleTable table;
    return table;
}

class CPicture final : public kf::com::ComObject<CPicture, IPicture> {
public:
    // m_image must stay declared before m_handle: members are initialised in declaration order,
    // and add() is given the m_image that has just been filled.
    explicit CPicture(std::shared_ptr<const PictureImage> image) : m_image(std::move(image)), m_handle(handles().add(m_image)) {}
    ~CPicture() override { handles().remove(m_handle); }

    HRESULT get_Handle(OLE_HANDLE* handle) override
    {
        if (!handle) return E_POINTER;
        *handle = m_handle;
        return S_OK;
    }
    HRESULT get_Type(std::int16_t* type) override
    {
        if (!type) return E_POINTER;
        *type = m_image->type;
        return S_OK;
    }
    HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) override
    {
        if (!width) return E_POINTER;
        *width = toHimetric(m_image->bits.width);
        return S_OK;
    }
    HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) override
    {
        if (!height) return E_POINTER;
        *height = toHimetric(m_image->bits.height);
        return S_OK;
    }
    HRESULT GetBits(PictureBits* bits) override
    {
        if (!bits) return E_POINTER;
        try {
            *bits = m_image->bits;
            return S_OK;
        } catch (...) {
            return kf::core::hresultFromCurrentException("IPicture::GetBits");
        }
    }

private:
    const std::shared_ptr<const PictureImage> m_image;
    const OLE_HANDLE m_handle;
};

} // namespace

ComPtr<IPicture> createPicture(PictureBits bits, std::int16_t type)
{
    if (type != PICTYPE_ICON && type != PICTYPE_BITMAP) throw kf::core::HResultError(E_INVALIDARG, "picture type");
    // The signs are tested first because a negative size cast to size_t would become a huge
    // number. A 0 x 0 picture with no pixels passes.
    if (bits.width < 0 || bits.height < 0 ||
        bits.pixels.size() != static_cast<std::size_t>(bits.width) * static_cast<std::size_t>(bits.height))
        throw kf::core::HResultError(E_INVALIDARG, "picture bits do not match the picture's size");
    return CPicture::make(std::make_shared<const PictureImage>(PictureImage{std::move(bits), type}));
}

ComPtr<IPicture> pictureFromHandle(OLE_HANDLE handle)
{
    if (handle == 0) return {};
    const auto image = handles().find(handle);
    if (!image) return {};
    return CPicture::make(image); // the image never changes, so the two pictures share it
}

} // namespace kf::com
