// The recovery record code joins the build later; until then no file ends in a record, and
// archive sources offer the whole file.
#include "core/fs/file_archive.h"

namespace vorn {

bool ReadRecoveryEnd(ArchiveSource&, uint64_t, uint64_t*, int*) { return false; }

}  // namespace vorn
