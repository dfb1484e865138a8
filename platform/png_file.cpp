/*
 * Writes premultiplied 0xAARRGGBB pixels as a PNG file. WritePngFile checks the size and opens
 * FFmpeg's PNG encoder for straight RGBA. CopyRows then fills one frame, undoing the
 * premultiplication. The function sends that frame and a flush, and writes the single packet that
 * comes back with WriteBytesAtomic.
 */
#include "platform/png_file.h"

#include <memory>
#include <string_view>

#include "platform/av_library.h"
#include "platform/files.h"
#include "platform/media_internal.h"

namespace {

// Largest 8-bit channel value, used both as a channel mask and as the scale for unpremultiplying.
constexpr uint32_t kChannelMax = 255;

struct ContextFree {
  void operator()(AVCodecContext* c) const { Av().avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { Av().av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { Av().av_packet_free(&p); }
};

// Straight from premultiplied, rounded to nearest as cairo's own PNG writer does.
uint8_t Unpremultiply(uint32_t channel, uint32_t alpha) {
  // Rounds to nearest by adding alpha/2 before dividing: channel 64 at alpha 128 gives (16320 +
  // 64)/128 = 128. Fully transparent pixels become 0.
  return alpha == 0 ? 0 : static_cast<uint8_t>((channel * kChannelMax + alpha / 2) / alpha);
}

// stride counts source pixels, while linesize[0] counts frame bytes, so the two rows advance in
// different units; bytes go out as R, G, B, A.
void CopyRows(const uint32_t* pixels, int width, int height, int stride, AVFrame& frame) {
  for (int y = 0; y < height; ++y) {
    const uint32_t* in = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
    uint8_t* out = frame.data[0] + static_cast<size_t>(y) * static_cast<size_t>(frame.linesize[0]);
    for (int x = 0; x < width; ++x, out += 4) {
      const uint32_t p = in[x];
      const uint32_t a = p >> 24;
      out[0] = Unpremultiply((p >> 16) & kChannelMax, a);
      out[1] = Unpremultiply((p >> 8) & kChannelMax, a);
      out[2] = Unpremultiply(p & kChannelMax, a);
      out[3] = static_cast<uint8_t>(a);
    }
  }
}

// Always returns false, so callers can return it directly; error may be null.
bool Fail(std::wstring* error, std::wstring_view what, int code) {
  if (error) *error = std::wstring(L"The image could not be encoded as PNG: ") + std::wstring(what) + L" (" +
                      MediaErrorText(code) + L").";
  return false;
}

}  // namespace

bool WritePngFile(const uint32_t* pixels, int width, int height, int stride, const std::wstring& path,
                  std::wstring* error) {
  // stride is counted in pixels and must cover the width.
  if (!pixels || width < 1 || height < 1 || width > kPngMaxSide || height > kPngMaxSide || stride < width) {
    if (error) *error = L"The image has no pixels to write.";
    return false;
  }
  InstallMediaLogRoute();
  const AVCodec* codec = Av().avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!codec) return Fail(error, L"no PNG encoder", AVERROR_ENCODER_NOT_FOUND);
  std::unique_ptr<AVCodecContext, ContextFree> context(Av().avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, FrameFree> frame(Av().av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(Av().av_packet_alloc());
  if (!context || !frame || !packet) return Fail(error, L"out of memory", AVERROR(ENOMEM));
  context->width = width;
  context->height = height;
  context->pix_fmt = AV_PIX_FMT_RGBA;
  context->time_base = AVRational{1, 1};
  int rc = Av().avcodec_open2(context.get(), codec, nullptr);
  if (rc < 0) return Fail(error, L"the encoder did not open", rc);

  frame->format = AV_PIX_FMT_RGBA;
  frame->width = width;
  frame->height = height;
  rc = Av().av_frame_get_buffer(frame.get(), 0);
  if (rc < 0) return Fail(error, L"no frame buffer", rc);
  CopyRows(pixels, width, height, stride, *frame);

  rc = Av().avcodec_send_frame(context.get(), frame.get());
  // The frame is sent and the encoder flushed with a null frame before the one packet is received;
  // the first failing step's code is reported.
  if (rc >= 0) rc = Av().avcodec_send_frame(context.get(), nullptr);
  if (rc >= 0) rc = Av().avcodec_receive_packet(context.get(), packet.get());
  if (rc < 0) return Fail(error, L"the encoder refused the image", rc);
  // packet still owns these bytes while WriteBytesAtomic runs; they are freed when packet goes out
  // of scope.
  const std::string_view bytes(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
  return WriteBytesAtomic(path, bytes, error);
}
