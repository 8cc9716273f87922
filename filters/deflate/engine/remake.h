// The deflate re-creation engine: the difference data between a deflate stream and what a
// model of a zlib-family encoder would have written for the same content, and the way back.
//
// Difference data, version 2 (all integers unsigned LEB128 unless said otherwise):
//   byte      2, the format version
//   byte      model flags: bit 0 lazy evaluation, bit 1 the 4096-byte rule for 3-byte matches,
//             bit 2 stored bytes enter the hash chains, bit 3 tokens predicted by the cost
//             parser (cost_parser.h) instead of the chain model, bit 4 a stored block
//             starts the chains again from the whole window before it (ModelParams::restart)
//   LEB128    good length, lazy length, nice length, chain budget (see ModelParams)
//   byte      hash bits (8..16), then window bits (9..15)
//   LEB128    size of the deflate stream in bytes
//   the rest  one range-coded body (range_coder.h), per block in stream order:
//     final flag; block type (two bits: stored, fixed, dynamic);
//     stored:  the padding bits to the byte boundary (a flag "all zero", else the bits), LEN
//              in 16 bits; the bytes come from the content;
//     fixed and dynamic: the token count (a flag "as the last such block", else a number);
//              with the cost parser instead the content bytes the block covers (the same
//              flag, else a number) and, for a dynamic block, its code lengths: HLIT and
//              HDIST in 5 bits each, then each length in a 4-bit tree by the length the
//              parser model predicts for the symbol (CostParser::PredictLengths, from the
//              last dynamic block's code) and the length before it;
//              per token a flag "as predicted" (its context: the predicted length's class,
//              the last two tokens' flags and whether the last token was a match); on a
//              miss, for a predicted match a flag "literal", then (when the chains hold a
//              match other than the predicted one) a flag "the longest match the chains
//              hold, nearest first", then (when there are any) a flag "one of the nearer
//              matches each longer than all still nearer ones" and its index among them,
//              nearest first (a number), else its length: when that longest match is at least 4
//              long a flag "shorter than it" and then how much shorter less one (an 8-bit
//              tree, by the longest's length class), else the length less 3 (an 8-bit tree);
//              a length of 258 then a flag "written with the symbol of 227..257"; and its
//              distance as the position among the earlier strings of the same hash that
//              match that long (a number, 0 meaning "not there" followed by the distance
//              less one in 15 bits);
//     dynamic: after the tokens, the table header in three steps, each a flag "as the
//              encoder model builds it" or the explicit form: the code lengths (from the
//              block's symbol counts; not with the cost parser, which has them), the
//              run-length coded sequence of them, and the code-length code;
//   and after the final block the padding bits of the last byte (a flag "all zero", else
//   the bits).
// Numbers are Elias-gamma coded: the count of extra bits in adaptive unary, then the bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorn::remake {

// Difference data re-creating `packed` from `content`. False when `packed` is not one
// complete deflate stream of exactly `content`. The result is verified before it is given.
bool Split(const uint8_t* packed, size_t packed_size, const uint8_t* content, size_t content_size,
           std::vector<uint8_t>* diff);

// The deflate stream re-created from `content` and difference data, into `out` (emptied
// first). False on difference data that is damaged or does not fit the content.
bool Make(const uint8_t* content, size_t content_size, const uint8_t* diff, size_t diff_size,
          std::vector<uint8_t>* out);

}  // namespace vorn::remake
