/*
 * Holds the start values of the state that the compress and extract screens share, with the file
 * pickers' filters, and fills the fixed form buffers from strings.
 */
#include "gui/screens.h"

#include <cstring>

int g_screen = 0;

char g_comp_in[kPathBuffer] = "";
std::vector<std::string> g_comp_items;
char g_comp_out[kPathBuffer] = "";
int g_tier = 1;
bool g_encrypt = false;
int g_recovery = 0;
bool g_options_open = false;
char g_pw[kPasswordBuffer] = "";
char g_pw_again[kPasswordBuffer] = "";

char g_dec_in[kPathBuffer] = "";
char g_dec_out[kPathBuffer] = "";
char g_dec_pw[kPasswordBuffer] = "";
bool g_dec_out_auto = false;
std::string g_dec_smart_for;
std::string g_grown_for;
bool g_preview_open = true;

const std::vector<plat::Filter> kArchiveFilter = {
    {"All Supported Types",
     "*.qel;*.vorn;*.zip;*.jar;*.nupkg;*.7z;*.rar;*.tar;*.tgz;*.tbz2;*.txz;*.tzst;*.gz;*.bz2;*.xz;*.lzma;*.zst;*.Z;"
     "*.cab;*.iso"},
    {"Avelor Archives", "*.qel;*.vorn"},
    {"All Files", "*.*"},
};
const std::vector<plat::Filter> kAnyFileFilter = {{"All Files", "*.*"}, {"Avelor Archives", "*.qel;*.vorn"}};
const std::vector<plat::Filter> kSaveFilter = {{"Avelor Archives", "*.qel"}, {"All Files", "*.*"}};

void SetText(char* buffer, size_t size, const std::string& text) {
  // Without this, size - 1 would wrap around for a buffer of size zero.
  if (size == 0) return;
  // One byte stays free for the NUL: "abcdef" into a buffer of 4 copies 3 bytes and leaves "abc".
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}
