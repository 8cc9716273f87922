// The five fonts, compiled into the program as constant bytes: nothing is read from disk.
#include "gui/fonts.h"

#include <cstring>

#include "imgui.h"

#define VORN_EMBED(name, path)                                         \
  __asm__(".section .rodata\n"                                         \
          ".global " #name "\n"                                        \
          ".balign 16\n" #name ":\n"                                   \
          ".incbin \"" path "\"\n"                                     \
          ".global " #name "_end\n" #name "_end:\n"                    \
          ".byte 0\n"                                                  \
          ".previous\n")

VORN_EMBED(vorn_font_regular, VORN_FONT_REGULAR);
VORN_EMBED(vorn_font_heading, VORN_FONT_HEADING);
VORN_EMBED(vorn_font_bold, VORN_FONT_BOLD);
VORN_EMBED(vorn_font_semibold, VORN_FONT_SEMIBOLD);
VORN_EMBED(vorn_font_mono, VORN_FONT_MONO);

extern "C" {
extern const unsigned char vorn_font_regular[], vorn_font_regular_end[];
extern const unsigned char vorn_font_heading[], vorn_font_heading_end[];
extern const unsigned char vorn_font_bold[], vorn_font_bold_end[];
extern const unsigned char vorn_font_semibold[], vorn_font_semibold_end[];
extern const unsigned char vorn_font_mono[], vorn_font_mono_end[];
}

namespace ui {

ImFont* g_regular = nullptr;
ImFont* g_heading = nullptr;
ImFont* g_bold = nullptr;
ImFont* g_semibold = nullptr;
ImFont* g_mono = nullptr;

namespace {

struct FontFile {
  ImFont** slot;
  const char* family;
  float pixels;
  const unsigned char* begin;
  const unsigned char* end;
};

const FontFile kFonts[] = {
    {&g_regular, "DejaVu Sans", 15, vorn_font_regular, vorn_font_regular_end},
    {&g_heading, "DejaVu Sans Bold", 15, vorn_font_heading, vorn_font_heading_end},
    {&g_bold, "Selawik Bold", 15, vorn_font_bold, vorn_font_bold_end},
    {&g_semibold, "Selawik Semibold", 15, vorn_font_semibold, vorn_font_semibold_end},
    {&g_mono, "Inconsolata", 13, vorn_font_mono, vorn_font_mono_end},
};

// ImGui's default ranges stop at U+00FF, which would leave out the "…" of shortened names and
// most non-English file names.
const ImWchar kRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F,
                           0x20A0, 0x20CF, 0x2190, 0x21FF, 0};

}  // namespace

void LoadFonts() {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  for (const FontFile& f : kFonts) {
    ImFontConfig config;
    std::strncpy(config.Name, f.family, sizeof(config.Name) - 1);  // at most 39 characters
    config.FontDataOwnedByAtlas = false;                             // the bytes stay ours
    // The atlas takes a non-const pointer but, not owning the data, never writes to it.
    void* data = const_cast<unsigned char*>(f.begin);
    *f.slot = atlas->AddFontFromMemoryTTF(data, int(f.end - f.begin), f.pixels, &config, kRanges);
  }
  if (!g_regular) g_regular = atlas->AddFontDefault();
  if (!g_bold) g_bold = g_regular;
  if (!g_semibold) g_semibold = g_bold;
  if (!g_heading) g_heading = g_bold;
  if (!g_mono) g_mono = g_regular;
  ImGui::GetIO().FontDefault = g_regular;
}

}  // namespace ui
