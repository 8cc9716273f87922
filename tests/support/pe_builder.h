// Synthetic PE/CLI images for the .NET filter tests: one section holding the CLI header, the IL
// method bodies, the metadata (a "#~" tables stream with Module, TypeDef and MethodDef rows, and
// a "#Strings" stream) and, optionally, native code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qelbin::testpe {

struct Method {
  uint16_t impl_flags = 0;
  uint16_t flags = 0;
  std::vector<uint8_t> body;  // empty: no body, RVA 0
};

struct ImageSpec {
  uint16_t machine = 0x14C;
  bool pe32_plus = false;
  std::vector<Method> methods;
  std::vector<uint16_t> method_lists = {1};  // TypeDef.MethodList of each row
  bool tables_stream_uncompressed = false;   // "#-" instead of "#~"
  bool table_above_2c = false;               // declares table 0x2D
  bool marked = false;                       // CLI Flags bit 31 already set
  bool cli_directory = true;
  std::vector<uint8_t> native;               // native code after the metadata
};

struct Image {
  std::vector<uint8_t> bytes;
  size_t typedef_rows = 0;    // offset of the TypeDef table in the image
  size_t methoddef_rows = 0;  // offset of the MethodDef table
  size_t methoddef_row_size = 0;
  size_t native = 0;          // offset of the native code
  size_t cli = 0;             // offset of the CLI header
};

Image Build(const ImageSpec& spec);

// A tiny IL body of `code` bytes (1 to 63): a header byte and `code` bytes of ret-like filler.
std::vector<uint8_t> TinyBody(size_t code);
// A fat body with one small exception-handling section after its code.
std::vector<uint8_t> FatBodyWithSection(size_t code);
// x86-64 code with near calls and RIP-relative loads.
std::vector<uint8_t> NativeCode(size_t n);

}  // namespace qelbin::testpe
