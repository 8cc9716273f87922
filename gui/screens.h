// The normal window's screens and the state they share: which screen is shown, the compress and
// extract screens' forms, and the ways into those screens. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "gui/plat.h"

inline constexpr size_t kPathBuffer = 2048;
inline constexpr size_t kPasswordBuffer = 256;

extern int g_screen;  // 0 home, 1 compress, 2 extract

// The compress screen's form.
extern char g_comp_in[kPathBuffer];          // the input, or a summary of several
extern std::vector<std::string> g_comp_items;  // the inputs when there are several
extern char g_comp_out[kPathBuffer];
extern int g_tier;        // level preset: 0 fast, 1 balanced, 2 max, 3 supermax
extern bool g_encrypt;
extern int g_recovery;    // offered recovery size: 0 off, 1 3 %, 2 5 %, 3 10 %
extern bool g_options_open;
extern char g_pw[kPasswordBuffer];
extern char g_pw_again[kPasswordBuffer];

// The extract screen's form.
extern char g_dec_in[kPathBuffer];
extern char g_dec_out[kPathBuffer];
extern char g_dec_pw[kPasswordBuffer];
extern bool g_dec_out_auto;          // the destination was chosen by the screen itself
extern std::string g_dec_smart_for;  // the archive whose listing chose the destination
extern std::string g_grown_for;      // the archive the window last grew for
extern bool g_preview_open;

// The file pickers' filters.
extern const std::vector<plat::Filter> kArchiveFilter;
extern const std::vector<plat::Filter> kAnyFileFilter;
extern const std::vector<plat::Filter> kSaveFilter;

// Copies the text into a form buffer, cut to fit with its terminating NUL.
void SetText(char* buffer, size_t size, const std::string& text);
template <size_t N>
void SetText(char (&buffer)[N], const std::string& text) {
  SetText(buffer, N, text);
}

// The ways into the compress and extract screens (command line, drops, pickers); both do
// nothing while a job runs.
void GoCompress(const std::string& path);  // empty: the caller fills g_comp_items itself
void GoDecompress(const std::string& archive);
// The offered recovery size for a remembered percentage: the next offered size up.
int RecoveryChoice(int percent);

// The screens, drawn into the root window once per frame; `origin` is its top-left.
void DrawHome();
void DrawCompress();
void DrawDecompress();
