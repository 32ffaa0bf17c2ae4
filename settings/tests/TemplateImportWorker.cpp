// A program for the import tests across processes.
//   TemplateImportWorker import FILE TREE
//       imports the registry text FILE, allowed to write the HKEY_CURRENT_USER key TREE; exit 0 when it went in.
//   TemplateImportWorker watch SECTIONS VALUES TREE...
//       reads every TREE over and over until each has appeared; a tree that is there must hold SECTIONS keys
//       and VALUES values in all (exit 2 naming it when not); exit 0 once each was seen whole, 3 after 60 s.
#include "settings/RegistryText.h"

#include "platform/core/HResult.h"
#include "platform/registry/RegFileTransfer.h"
#include "platform/registry/Registry.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int import(const char* file, const char* tree)
{
    try {
        kf::settings::RegistryText(file, {tree}).Import();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

int watch(std::size_t sections, std::size_t values, std::vector<std::string> trees)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t reads = 0;
    while (!trees.empty()) {
        if (std::chrono::steady_clock::now() > deadline) return 3;
        for (auto it = trees.begin(); it != trees.end();) {
            ++reads;
            if (!kf::registry::Key::tryOpen(HKEY_CURRENT_USER, *it)) {
                ++it;
                continue;
            }
            const auto file = kf::registry::exportTree("HKEY_CURRENT_USER\\" + *it);
            std::size_t count = 0;
            for (const auto& section : file.sections) count += section.values.size();
            if (file.sections.size() != sections || count != values) {
                std::printf("partial %s: %zu keys, %zu values\n", it->c_str(), file.sections.size(), count);
                return 2;
            }
            it = trees.erase(it);
        }
    }
    std::printf("whole after %zu reads\n", reads);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "import" && argc == 4) return import(argv[2], argv[3]);
    if (mode == "watch" && argc >= 5)
        return watch(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10), {argv + 4, argv + argc});
    std::fprintf(stderr, "usage: TemplateImportWorker import FILE TREE | watch SECTIONS VALUES TREE...\n");
    return 64;
}
