// Hands extraction the re-creation operations of this folder.
#pragma once

namespace vorn {

// Registers RebuildStream, PreflateMake and Redeflate as the core's stream re-creation table.
// Programs call it once at start, before they extract anything.
void RegisterDeflateRemake();

}  // namespace vorn
