#include "gui/preview.h"

#include "gui/plat.h"
#include "gui/screens.h"

namespace {
std::string g_dec_loaded;  // the archive the preview was last asked for
}  // namespace

void LoadArchive(const std::string& path) {
  // A typed password belongs to the archive it was typed for.
  if (path != g_dec_loaded) plat::SecureZero(g_dec_pw, sizeof g_dec_pw);
  g_dec_loaded = path;
}
