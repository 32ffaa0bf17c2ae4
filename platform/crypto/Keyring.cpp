#include "platform/crypto/Keyring.h"

#include "platform/core/HResult.h"
#include "platform/crypto/Base64.h"
#include "platform/crypto/Random.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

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

// The limit of one call: a cancellable that a watcher cancels when the limit passes first. libsecret's
// calls wait for the service (and for any prompt it shows) until they are cancelled.
class CallLimit {
public:
    explicit CallLimit(std::chrono::milliseconds limit)
        : m_limit(limit), m_watcher([this] { watch(); })
    {
    }
    ~CallLimit()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_watcher.join();
        g_object_unref(m_cancellable);
    }
    CallLimit(const CallLimit&) = delete;
    CallLimit& operator=(const CallLimit&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }
    bool hasPassed() const
    {
        const std::lock_guard lock(m_mutex);
        return m_passed;
    }
    std::chrono::milliseconds limit() const { return m_limit; }

private:
    void watch()
    {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, m_limit, [this] { return m_done; })) return;
        m_passed = true;
        lock.unlock();
        g_cancellable_cancel(m_cancellable);
    }

    std::chrono::milliseconds m_limit;
    GCancellable* m_cancellable = g_cancellable_new();
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_passed = false;
    std::thread m_watcher; // last: it starts once the members it uses exist
};

// The only place that knows libsecret's and GDBus's errors: a service that is not there (no session bus,
// nobody owning the Secret Service's name) is told apart from a service that refuses, and from one that
// did not answer within the call's limit.
[[noreturn]] void throwKeyringError(GError* error, std::string_view what, const CallLimit& limit)
{
    const std::unique_ptr<GError, decltype(&g_error_free)> owned(error, g_error_free);
    const std::string message = error ? error->message : "no reason given";
    if (limit.hasPassed() || (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT))
        throw kf::core::HResultError(kKeyringNoAnswer, std::string(what) + ": the keyring (Secret Service) did not answer within " +
                                                           std::to_string(limit.limit().count()) + " ms");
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

// The key an item's text holds; throws when it holds anything else.
AesKey keyFromText(const char* text)
{
    auto decoded = base64Decode(text);
    if (!decoded || decoded->size() != kAesKeyBytes) {
        if (decoded) cleanse(decoded->data(), decoded->size());
        throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "the keyring's item does not hold one key");
    }
    AesKey key{};
    std::memcpy(key.data(), decoded->data(), key.size());
    cleanse(decoded->data(), decoded->size());
    return key;
}

void freeItems(GList* items)
{
    g_list_free_full(items, g_object_unref);
}

// How long past its limit a call may take to come back once it was cancelled.
constexpr std::chrono::milliseconds kCancelGrace{2000};

// Runs one libsecret call on a thread of its own and waits for it at most its limit and a short grace. A
// cancelled call normally comes back at once, but one waiting for a prompt goes on waiting when the service
// never completes the prompt, even once it was dismissed: such a call is left to end by itself (its thread
// owns everything it uses) and the caller hears that the keyring did not answer.
template <typename Result>
Result runWithin(std::chrono::milliseconds limit, std::string_view what, std::function<Result()> call)
{
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool isDone = false;
        std::optional<Result> result;
        std::exception_ptr failure;
        ~State()
        {
            if constexpr (std::is_same_v<Result, std::optional<AesKey>>)
                if (result && *result) cleanse((*result)->data(), (*result)->size());
        }
    };
    auto state = std::make_shared<State>();
    std::thread([state, call = std::move(call)] {
        std::optional<Result> result;
        std::exception_ptr failure;
        try {
            result.emplace(call());
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard lock(state->mutex);
            state->result = std::move(result);
            state->failure = failure;
            state->isDone = true;
        }
        state->changed.notify_all();
        if constexpr (std::is_same_v<Result, std::optional<AesKey>>)
            if (result && *result) cleanse((*result)->data(), (*result)->size());
    }).detach();
    std::unique_lock lock(state->mutex);
    if (!state->changed.wait_for(lock, limit + kCancelGrace, [&] { return state->isDone; }))
        throw kf::core::HResultError(kKeyringNoAnswer, std::string(what) + ": the keyring (Secret Service) did not answer within " +
                                                           std::to_string(limit.count()) + " ms");
    if (state->failure) std::rethrow_exception(state->failure);
    return *state->result;
}

std::optional<AesKey> lookupKeyNow(const KeyringAttributes& attributes, std::chrono::milliseconds limit, KeyringPrompt prompt)
{
    SecretSchema schema;
    const AttributeTable table(attributes);
    const CallLimit call(limit);
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, call.cancellable(), &error);
    if (error || !service) throwKeyringError(error, "keyring lookup", call);
    const std::unique_ptr<SecretService, decltype(&g_object_unref)> ownedService(service, g_object_unref);
    // Without SECRET_SEARCH_UNLOCK an item in a locked keyring comes back locked, and nobody is asked.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS |
                                                      (prompt == KeyringPrompt::UserPresent ? SECRET_SEARCH_UNLOCK : 0));
    GList* found = secret_service_search_sync(service, schemaFor(attributes, schema), table.table, flags, call.cancellable(), &error);
    if (error) throwKeyringError(error, "keyring lookup", call);
    const std::unique_ptr<GList, decltype(&freeItems)> items(found, freeItems);
    if (!found) return std::nullopt;
    auto* item = static_cast<SecretItem*>(found->data);
    if (secret_item_get_locked(item))
        throw kf::core::HResultError(E_FAIL, "keyring lookup: the keyring that holds the item is locked");
    SecretValue* value = secret_item_get_secret(item);
    if (!value) throw kf::core::HResultError(E_FAIL, "keyring lookup: the keyring gave no secret for the item");
    const std::unique_ptr<SecretValue, decltype(&secret_value_unref)> ownedValue(value, secret_value_unref);
    const gchar* text = secret_value_get_text(value);
    if (!text) throw kf::core::HResultError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "the keyring's item does not hold one key");
    return keyFromText(text);
}

bool storeKeyNow(const std::string& label, const KeyringAttributes& attributes, const AesKey& key, std::chrono::milliseconds limit)
{
    std::string text = base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    SecretSchema schema;
    const AttributeTable table(attributes);
    const CallLimit call(limit);
    GError* error = nullptr;
    const gboolean stored = secret_password_storev_sync(schemaFor(attributes, schema), table.table, SECRET_COLLECTION_DEFAULT,
                                                        label.c_str(), text.c_str(), call.cancellable(), &error);
    cleanse(text.data(), text.size());
    if (error || !stored) throwKeyringError(error, "keyring store", call);
    return true;
}

bool removeKeyNow(const KeyringAttributes& attributes, std::chrono::milliseconds limit)
{
    SecretSchema schema;
    const AttributeTable table(attributes);
    const CallLimit call(limit);
    GError* error = nullptr;
    secret_password_clearv_sync(schemaFor(attributes, schema), table.table, call.cancellable(), &error);
    if (error) throwKeyringError(error, "keyring remove", call);
    return true;
}

} // namespace

std::optional<AesKey> Keyring::lookupKey(const KeyringAttributes& attributes, std::chrono::milliseconds limit,
                                         KeyringPrompt prompt)
{
    requireSessionBus();
    return runWithin<std::optional<AesKey>>(limit, "keyring lookup",
                                            [attributes, limit, prompt] { return lookupKeyNow(attributes, limit, prompt); });
}

void Keyring::storeKey(const std::string& label, const KeyringAttributes& attributes, const AesKey& key,
                       std::chrono::milliseconds limit)
{
    requireSessionBus();
    // The call's thread keeps its own copy of the key, cleared when the last holder lets it go.
    struct KeyCopy {
        AesKey key;
        ~KeyCopy() { cleanse(key.data(), key.size()); }
    };
    const auto copy = std::make_shared<KeyCopy>(KeyCopy{key});
    runWithin<bool>(limit, "keyring store", [label, attributes, copy, limit] { return storeKeyNow(label, attributes, copy->key, limit); });
}

void Keyring::removeKey(const KeyringAttributes& attributes, std::chrono::milliseconds limit)
{
    requireSessionBus();
    runWithin<bool>(limit, "keyring remove", [attributes, limit] { return removeKeyNow(attributes, limit); });
}

} // namespace kf::crypto
