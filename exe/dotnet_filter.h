// The .NET filter: finds every PE image with CLI metadata in a buffer and rewrites, in place and
// without changing the length, what a simple rule predicts well: MethodDef body addresses as
// differences from the end of the previous body, thirteen sorted index columns as differences
// from the previous row, and, in AMD64 images, native code outside the metadata and IL bodies
// through the x64 branch filter. Bit 31 of the CLI header's Flags marks a filtered image.
//
// The forward direction keeps an image's change only when the image decodes back exactly. The
// inverse restores every image that parses and carries the mark, so an input whose images
// carried the mark already does not come back: callers check a round trip of the whole buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelbin {

void filter_dotnet_encode(uint8_t* data, size_t len);
void filter_dotnet_decode(uint8_t* data, size_t len);

}  // namespace qelbin
