#pragma once
// The backup of the product key: a full copy of its tree kept beside it, from which the product key is
// rebuilt when it has vanished. Both directions are single transactions (see TreeTransfer.h), so no
// reader and no other process ever sees half a tree. Failures throw HResultError.
namespace kf::settings {

// Rebuilds the product key from the backup when the product key is missing and the backup exists, and
// makes the result durable. Answers true when it restored.
bool restoreProductKeyIfMissing();

// Copies the product key tree into the backup (merging: what exists only in the backup stays) and makes
// it durable. The copy is skipped when nothing in the user's registry has changed since the last
// completed backup of any process; answers true when it copied.
bool backupProductKey();

} // namespace kf::settings
