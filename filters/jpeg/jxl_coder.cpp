/*
 * Turns JPEG files into JPEG XL and back with libjxl's incremental interfaces. Each direction
 * hands over the whole input at once, closes it, then loops on the library's status codes and
 * enlarges the output vector whenever more room is asked for. The exported functions run this work
 * through Quietly, so it happens on another thread while the caller waits. After a false return,
 * `out` may hold partial data.
 */
#include "filters/jpeg/jxl_coder.h"

#include <jxl/decode.h>
#include <jxl/encode.h>

#include <algorithm>
#include <memory>

#include "filters/jpeg/quiet_library.h"

namespace vorn::jpeg {
namespace {

constexpr int kEffort = 7;
constexpr uint64_t kPixelsPerByte = 32;        // a larger image for its file size is refused
constexpr uint64_t kPixelsAlways = 1ull << 22;  // up to this many pixels whatever the size
constexpr size_t kFirstOutput = 1 << 16;

struct EncoderFree {
  void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
};
struct DecoderFree {
  void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};

bool Encode(const uint8_t* data, size_t length, std::vector<uint8_t>* out) {
  out->clear();
  std::unique_ptr<JxlEncoder, EncoderFree> encoder(JxlEncoderCreate(nullptr));
  // Must precede the frame: this stores the data from which Decode later gets its
  // JXL_DEC_JPEG_RECONSTRUCTION event.
  if (!encoder || JxlEncoderStoreJPEGMetadata(encoder.get(), JXL_TRUE) != JXL_ENC_SUCCESS) return false;
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
  if (!settings || JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, kEffort) != JXL_ENC_SUCCESS)
    return false;
  if (JxlEncoderAddJPEGFrame(settings, data, length) != JXL_ENC_SUCCESS) return false;
  JxlEncoderCloseInput(encoder.get());
  out->resize(std::max<size_t>(length, kFirstOutput));
  size_t written = 0;
  for (;;) {
    // Recomputed on each pass because the resize below may move the storage; only the offset
    // `written` survives it.
    uint8_t* next = out->data() + written;
    size_t room = out->size() - written;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.get(), &next, &room);
    written = static_cast<size_t>(next - out->data());
    if (status == JXL_ENC_SUCCESS) break;
    if (status != JXL_ENC_NEED_MORE_OUTPUT) return false;
    out->resize(out->size() * 2);
  }
  out->resize(written);
  return true;
}

bool Decode(const uint8_t* data, size_t length, uint64_t bound, std::vector<uint8_t>* out) {
  out->clear();
  std::unique_ptr<JxlDecoder, DecoderFree> decoder(JxlDecoderCreate(nullptr));
  if (!decoder ||
      JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(decoder.get(), data, length) != JXL_DEC_SUCCESS)
    return false;
  JxlDecoderCloseInput(decoder.get());
  bool sized = false, buffered = false, rebuilt = false;
  size_t written = 0;
  // The output grows as the decoder asks for room, never past the bound.
  auto give_room = [&]() {
    if (out->size() >= bound) return false;
    // With a length of 100,000 and a bound of 1,000,000 the sizes run 200,000, 400,000, 800,000,
    // 1,000,000; the next request is refused.
    const uint64_t grown = std::max<uint64_t>(kFirstOutput, 2 * uint64_t(out->empty() ? length : out->size()));
    out->resize(static_cast<size_t>(std::min<uint64_t>(bound, grown)));
    return JxlDecoderSetJPEGBuffer(decoder.get(), out->data() + written, out->size() - written) == JXL_DEC_SUCCESS;
  };
  for (;;) {
    switch (JxlDecoderProcessInput(decoder.get())) {
      case JXL_DEC_BASIC_INFO: {
        JxlBasicInfo info;
        if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) return false;
        const uint64_t pixels = uint64_t(info.xsize) * info.ysize;
        // Up to a bound of 131,072 bytes the fixed 4,194,304 pixels apply; above that, 32 pixels
        // per byte of bound do.
        if (pixels > std::max(kPixelsAlways, kPixelsPerByte * bound)) return false;
        sized = true;
        break;
      }
      case JXL_DEC_JPEG_RECONSTRUCTION:
        // Size check first, then one output buffer: `buffered` is set only here, so a container
        // without reconstruction data cannot end in success.
        if (!sized || buffered || !give_room()) return false;
        buffered = true;
        break;
      case JXL_DEC_JPEG_NEED_MORE_OUTPUT:
        // The release returns the unused tail, so 200,000 bytes with 50 unused give 199,950
        // written. It has to come before give_room, whose resize may move the memory the decoder
        // holds.
        written = out->size() - JxlDecoderReleaseJPEGBuffer(decoder.get());
        if (!give_room()) return false;
        break;
      case JXL_DEC_FULL_IMAGE:
        if (!buffered || rebuilt) return false;
        written = out->size() - JxlDecoderReleaseJPEGBuffer(decoder.get());
        out->resize(written);
        rebuilt = true;
        break;
      case JXL_DEC_SUCCESS:
        return rebuilt;
      // Also takes requests for more input, since all of it was given at the start.
      default:
        return false;
    }
  }
}

}  // namespace

bool EncodeJxl(const uint8_t* data, size_t length, std::vector<uint8_t>* out) {
  return Quietly([&] { return Encode(data, length, out); });
}

bool DecodeJxl(const uint8_t* data, size_t length, uint64_t bound, std::vector<uint8_t>* out) {
  return Quietly([&] { return Decode(data, length, bound, out); });
}

}  // namespace vorn::jpeg
