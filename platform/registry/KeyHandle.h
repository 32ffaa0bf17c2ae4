#pragma once
// What an HKEY points at. Internal to the registry layer.
#include "platform/registry/Database.h"

#include <array>
#include <memory>

namespace kf::registry {

// A key in one database.
struct Layer {
    std::shared_ptr<Database> db;
    KeyId id = 0;
    std::size_t depth = 0; // levels below the database's root
};

// The subkeys (name order) and values (creation order) of a key, across every layer it has.
DWORD listSubkeys(HKEY key, std::vector<std::string>* names);
DWORD listValues(HKEY key, std::vector<Value>* values);
// The subkeys with their values, across every layer: the first layer's spelling and values win.
DWORD listSubkeysWithValues(HKEY key, std::vector<Subkey>* subkeys);
// The value name of the key at subKey below key, from the first layer that holds both, without opening
// the key: one read transaction per database.
DWORD readValueAt(HKEY key, const char* subKey, std::string_view name, Value* value);

} // namespace kf::registry

// An open key. A key below HKEY_CLASSES_ROOT has up to two layers, the user's first and the machine's
// second; every other key has one. HKEY_USERS itself has none. The four predefined roots are resolved to
// their databases on each use. An open handle does not change, so several threads may use it at once.
struct RegistryKeyHandle {
    enum class Root { User, Machine, Classes, Users };

    std::uint32_t magic = 0;
    Root root = Root::User;
    bool isPredefined = false;
    bool canWrite = false;
    bool isUsersRoot = false;
    int layerCount = 0;
    std::array<kf::registry::Layer, 2> layers{};

    void addLayer(kf::registry::Layer layer) { layers[static_cast<std::size_t>(layerCount++)] = std::move(layer); }
};
