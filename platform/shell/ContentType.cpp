#include "platform/shell/ContentType.h"

#include <gio/gio.h>

#include <array>
#include <fstream>

namespace kf::shell {

std::string contentTypeOf(const std::filesystem::path& path)
{
    std::array<char, 4096> head{};
    std::streamsize size = 0;
    if (std::ifstream in{path, std::ios::binary}) {
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        size = in.gcount();
    }
    gboolean uncertain = FALSE;
    gchar* guessed = g_content_type_guess(path.filename().c_str(), size > 0 ? reinterpret_cast<const guchar*>(head.data()) : nullptr,
                                          static_cast<gsize>(size), &uncertain);
    if (!guessed) return "application/octet-stream";
    // On this system a content type is a MIME type; ask for it all the same, in case it is not.
    gchar* mime = g_content_type_get_mime_type(guessed);
    std::string type = mime ? mime : guessed;
    g_free(mime);
    g_free(guessed);
    return type;
}

} // namespace kf::shell
