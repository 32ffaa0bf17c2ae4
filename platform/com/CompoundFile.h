#pragma once
// The contents of a compound file in memory, and its conversion from and to the file's bytes (libgsf).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kf::com::detail {

// A storage (with children, in the order they were made) or a stream (with its bytes).
struct DocNode {
    std::string name;
    bool isStorage = false;
    std::vector<std::uint8_t> data;
    std::vector<std::shared_ptr<DocNode>> children;

    // The child of that name (compared without regard to case), or null.
    std::shared_ptr<DocNode> child(std::string_view childName) const;
    // Removes the child of that name; false when there is none.
    bool removeChild(std::string_view childName);
};

// Parses the bytes of a compound file into its root storage. Throws HResultError(STG_E_FILEALREADYEXISTS)
// when the bytes are not a compound file.
std::shared_ptr<DocNode> readCompoundFile(std::string_view bytes);
// The bytes of a compound file holding root's children. Throws HResultError on failure.
std::string writeCompoundFile(const DocNode& root);

} // namespace kf::com::detail
