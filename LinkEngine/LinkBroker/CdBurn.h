#pragma once
// The broker's CD burns: each runs on a thread of its own and writes what waits in the CD staging folder.
// A running burn keeps the program alive: the program waits for it before it ends.
namespace kf::link {

// Starts a burn of the staged files to the recordable drive; without one, logs a warning and burns nothing.
void startCdBurn();
// Waits until every burn started so far has ended.
void waitForCdBurns();

} // namespace kf::link
