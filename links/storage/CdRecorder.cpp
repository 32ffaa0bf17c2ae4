#include "links/storage/FolderCopy.h"

namespace kf::links::storage {

// TODO: ask the CD burner of the shell layer for its recorder and staging folder once it is in the tree;
// until then the folder link offers its storage destination only.
std::optional<CdRecorder> findCdRecorder() { return std::nullopt; }

} // namespace kf::links::storage
