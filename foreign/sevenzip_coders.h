// The decoders of a 7-Zip folder joined as its bind pairs say: LZMA and LZMA2 (with a branch or
// delta filter in front, all through liblzma's raw decoders), Deflate (zlib), BZip2 (libbz2),
// PPMd, BCJ2 and copy. Every output stops at the size the header gives it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foreign/sevenzip_header.h"
#include "foreign/sevenzip_source.h"

namespace vorn::sevenzip {

// Whether this reader decodes the coder (AES aside); when not, the reason (an id it does not
// know, properties it cannot use) is set with `fail_code`.
bool CheckDecodable(Errors* errors, const Coder& coder, int fail_code);

// The decoding graph of one folder. `inputs[k]` is the folder's packed stream k (decrypted when
// the folder is encrypted); the coders marked in `taken` (the AES coders) give as their output
// the packed stream that feeds them, already decrypted.
class FolderDecoder {
 public:
  // Null with a reason in `errors` when a coder is unknown or its properties are unusable.
  static std::unique_ptr<FolderDecoder> Make(Errors* errors, const Folder& folder, const std::vector<bool>& taken,
                                             std::vector<std::unique_ptr<Source>> inputs);
  Source* output() { return output_; }

 private:
  Source* MakeOutput(uint32_t out_stream, int depth);
  Source* MakeInput(uint32_t in_stream, int depth);

  Errors* errors_ = nullptr;
  const Folder* folder_ = nullptr;
  std::vector<bool> taken_;
  std::vector<std::unique_ptr<Source>> inputs_;
  std::vector<std::unique_ptr<Source>> owned_;
  Source* output_ = nullptr;
};

}  // namespace vorn::sevenzip
