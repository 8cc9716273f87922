// Hands extraction the re-creation operations of this folder.
#pragma once

namespace vorn {

// Registers RebuildStream, PreflateMake and Redeflate as the core's stream re-creation table,
// once; later calls do nothing. Programs call it at start, before they extract anything, and
// the embedded-stream phase calls it too, so that a program that makes such archives can
// always extract them.
void RegisterDeflateRemake();

}  // namespace vorn
