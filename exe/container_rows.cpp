/*
 * Ties each filter and codec id to the functions that run it, with template wrappers that bind the
 * id for filter_x86_encode and filter_x86_decode, because a row's function pointers have no
 * argument for it.
 */
#include "exe/container_rows.h"

#include "exe/backends.h"
#include "exe/cm_backend.h"
#include "exe/dotnet_filter.h"
#include "exe/exe_filters.h"

namespace qelbin {
namespace {

template <uint8_t kType>
void Encode(uint8_t* data, size_t len) {
  filter_x86_encode(kType, data, len);
}

template <uint8_t kType>
void Decode(uint8_t* data, size_t len) {
  filter_x86_decode(kType, data, len);
}

}  // namespace

// The driver indexes this table by id after a range check alone, so row k must hold id k; the same
// id is written to the container header.
const FilterRow kFilters[kFilterCount] = {
    {0, "none", nullptr, nullptr, 0, 0},
    {1, "x86", Encode<1>, Decode<1>, 1, 0},
    {2, "x64", Encode<2>, Decode<2>, 1, 0},
    {3, "dotnet", filter_dotnet_encode, filter_dotnet_decode, 0, 1},
    {4, "arm64", Encode<4>, Decode<4>, 1, 0},
    {5, "armt", Encode<5>, Decode<5>, 1, 0},
    {6, "arm", Encode<6>, Decode<6>, 1, 0},
    {7, "wav", Encode<7>, Decode<7>, 1, 0},
    {8, "bmp", Encode<8>, Decode<8>, 0, 0},
    {9, "float", Encode<9>, Decode<9>, 1, 0},
    {10, "utf16", Encode<10>, Decode<10>, 1, 0},
    {11, "riscv", Encode<11>, Decode<11>, 1, 0},
};

const CodecRow kCodecs[kCodecCount] = {
    {0, "store", store_compress, store_decompress},
    {1, "o1", qelbin_o1_compress, qelbin_o1_decompress},
    {2, "cm", qelbin_cm_compress, qelbin_cm_decompress},
};

}  // namespace qelbin
