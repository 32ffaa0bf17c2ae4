#include "platform/crypto/Keyring.h"

#include "platform/core/HResult.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Random.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace kf::crypto {
namespace {

// One schema for every item of ours: the attributes are strings, and an item is found by all of them and
// the schema's name.
const SecretSchema* schemaFor(const KeyringAttributes& attributes, SecretSchema& schema)
{
    std::memset(&schema, 0, sizeof schema);
    schema.name = "com.trevalon.Keyfold4.Key";
    schema.flags = SECRET_SCHEMA_NONE;
    std::size_t i = 0;
    for (const auto& [name, value] : attributes) {
        if (i + 1 >= std::size(schema.attributes))
            throw kf::core::HResultError(E_INVALIDARG, "a keyring item has too many attributes");
        schema.attributes[i++] = {name.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
    }
    return &schema;
}

// The attributes as libsecret takes them: a hash table of borrowed strings.
struct AttributeTable {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    explicit AttributeTable(const KeyringAttributes& attributes)
    {
        for (const auto& [name, value] : attributes)
            g_hash_table_insert(table, const_cast<char*>(name.c_str()), const_cast<char*>(value.c_str()));
    }
    ~AttributeTable() { g_hash_table_unref(table); }
    AttributeTable(const AttributeTable&) = delete;
    AttributeTable& operator=(const AttributeTable&) = delete;
};

// The only place that knows libsecret's and GDBus's errors: a service that is not there (no session bus,
// nobody owning the Secret Service's name) is told apart from a service that refuses.
[[noreturn]] void throwKeyringError(GError* error, std::string_view what)
{
    const std::unique_ptr<GError, decltype(&g_error_free)> owned(error, g_error_free);
    const std::string message = error ? error->message : "no reason given";
    const bool absent = error && ((error->domain == G_DBUS_ERROR && (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
                                                                    error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                                                                    error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
                                                                    error->code == G_DBUS_ERROR_FILE_NOT_FOUND ||
                                                                    error->code == G_DBUS_ERROR_NO_SERVER)) ||
                                  error->domain == G_IO_ERROR);
    throw kf::core::HResultError(absent ? kKeyringNotRunning : E_FAIL,
                                 std::string(what) + ": " + message);
}

// Whether the session has a bus to ask. Without an address GDBus would try to launch a bus of its own
// (dbus-launch), which outlives the call: no bus is the same as no keyring.
void requireSessionBus()
{
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ec;
        if (std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec)) return;
    }
    throw kf::core::HResultError(kKeyringNotRunning, "no session bus, so no keyring");
}

} // namespace

std::optional<AesKey> Keyring::lookupKey(const KeyringAttributes& attributes)
{
    requireSessionBus();
    SecretSchema schema;
    const AttributeTable table(attributes);
    GError* error = nullptr;
    gchar* text = secret_password_lookupv_sync(schemaFor(attributes, schema), table.table, nullptr, &error);
    if (error) throwKeyringError(error, "keyring lookup");
    if (!text) return std::nullopt;
    auto decoded = base64Decode(text);
    secret_password_free(text);
    if (!decoded || decoded->size() != kAesKeyBytes) {
        if (decoded) cleanse(decoded->data(), decoded->size());
        throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "the keyring's item does not hold one key");
    }
    AesKey key{};
    std::memcpy(key.data(), decoded->data(), key.size());
    cleanse(decoded->data(), decoded->size());
    return key;
}

void Keyring::storeKey(const std::string& label, const KeyringAttributes& attributes, const AesKey& key)
{
    requireSessionBus();
    std::string text = base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    SecretSchema schema;
    const AttributeTable table(attributes);
    GError* error = nullptr;
    const gboolean stored = secret_password_storev_sync(schemaFor(attributes, schema), table.table, SECRET_COLLECTION_DEFAULT,
                                                        label.c_str(), text.c_str(), nullptr, &error);
    cleanse(text.data(), text.size());
    if (error || !stored) throwKeyringError(error, "keyring store");
}

void Keyring::removeKey(const KeyringAttributes& attributes)
{
    requireSessionBus();
    SecretSchema schema;
    const AttributeTable table(attributes);
    GError* error = nullptr;
    secret_password_clearv_sync(schemaFor(attributes, schema), table.table, nullptr, &error);
    if (error) throwKeyringError(error, "keyring remove");
}

} // namespace kf::crypto
