#include "platform/kobj/ObjectName.h"

#include "platform/core/HResult.h"
#include "platform/core/SpecialFolders.h"
#include "platform/core/Text.h"

#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace kf::kobj {
namespace {

constexpr std::string_view kGlobalKeyword = "Global\\";
constexpr std::string_view kLocalKeyword = "Local\\";
// File names stay well below the file system's 255 bytes; a longer escaped name keeps its first part
// for the reader and gets a hash of the whole name.
constexpr std::size_t kMaxEscapedBytes = 180;
constexpr std::size_t kKeptEscapedBytes = 120;

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t seed)
{
    std::uint64_t hash = seed;
    for (const unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::string hex64(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

bool isSafe(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-_.!{}:#,+=@").find(static_cast<char>(c)) != std::string_view::npos;
}

// The namespace tag: "sys" for the real system, else a hash of the KEYFOLD_ROOT in effect.
std::string rootTag()
{
    const auto root = kf::core::keyfoldRoot();
    if (root.empty()) return "sys";
    return hex64(fnv1a(root.string(), 0xCBF29CE484222325ull));
}

} // namespace

std::string ObjectName::displayName() const
{
    return scope == Scope::Global ? std::string(kGlobalKeyword) + name : name;
}

DWORD parseObjectName(std::string_view text, ObjectName& result)
{
    // The namespace keywords are recognised in any letter case, as the system does; the name itself
    // is case-sensitive.
    result.scope = Scope::User;
    if (kf::core::startsWithNoCase(text, kGlobalKeyword)) {
        result.scope = Scope::Global;
        text.remove_prefix(kGlobalKeyword.size());
    } else if (kf::core::startsWithNoCase(text, kLocalKeyword)) {
        text.remove_prefix(kLocalKeyword.size());
    }
    if (text.empty()) return ERROR_INVALID_NAME;
    if (text.size() > kMaxNameBytes) return ERROR_FILENAME_EXCED_RANGE;
    result.name = std::string(text);
    return ERROR_SUCCESS;
}

const char* objectFolder() { return "/dev/shm"; }

std::string namespacePrefix(Scope scope)
{
    const std::string space = scope == Scope::Global ? "g" : "u" + std::to_string(::geteuid());
    return "kf4-" + rootTag() + "-" + space + "-";
}

std::string escapeName(std::string_view name)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(name.size());
    for (const unsigned char c : name) {
        if (isSafe(c)) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += kDigits[c >> 4];
            escaped += kDigits[c & 0xF];
        }
    }
    return escaped;
}

std::string objectFileName(const ObjectName& name)
{
    std::string escaped = escapeName(name.name);
    if (escaped.size() > kMaxEscapedBytes) {
        // Cut at an escape's start so the kept part stays readable, then add 128 bits of hash ("~" never
        // appears in an escaped name, so a hashed name cannot equal a plain one).
        std::size_t keep = kKeptEscapedBytes;
        while (keep > 0 && (escaped[keep - 1] == '%' || (keep > 1 && escaped[keep - 2] == '%'))) --keep;
        escaped = escaped.substr(0, keep) + "~" + hex64(fnv1a(name.name, 0xCBF29CE484222325ull)) +
                  hex64(fnv1a(name.name, 0x84222325CBF29CE4ull));
    }
    return namespacePrefix(name.scope) + escaped;
}

std::string objectFilePath(const ObjectName& name) { return std::string(objectFolder()) + "/" + objectFileName(name); }

} // namespace kf::kobj
