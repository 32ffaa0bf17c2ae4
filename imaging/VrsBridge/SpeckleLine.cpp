#include "imaging/VrsBridge/SpeckleLine.h"

#include "platform/core/Files.h"
#include "platform/core/Log.h"

#include <system_error>

namespace kf::vrs {

bool isPlainProfileName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

HRESULT rewriteSpeckleLine(const std::filesystem::path& file, LONG size)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return S_OK;
    std::string text;
    try {
        text = kf::core::readFile(file);
    } catch (...) {
        kf::core::hresultFromCurrentException("reading a VRS profile");
        return S_OK;
    }
    const std::size_t start = text.find("Despec=");
    if (start == std::string::npos) return S_OK;
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start && text[end - 1] == '\r') --end;
    const std::string oldItem = text.substr(start, end - start);
    const std::string newItem = "Despec=" + std::to_string(size);
    if (oldItem == newItem) return S_OK;
    for (std::size_t at = text.find(oldItem); at != std::string::npos; at = text.find(oldItem, at + newItem.size()))
        text.replace(at, oldItem.size(), newItem);
    try {
        kf::core::writeFileAtomically(file, text);
        return S_OK;
    } catch (...) {
        kf::core::hresultFromCurrentException("writing the speckle size into a VRS profile");
        return S_FALSE;
    }
}

} // namespace kf::vrs
