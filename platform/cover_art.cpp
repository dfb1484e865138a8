/*
 * Reads the picture embedded in a media file and turns it into scaled ARGB pixels.
 * ReadEmbeddedCover checks that the path is a regular file and opens it with the demuxer limited
 * to the file protocol. It then hands the first stream marked as an attached picture to
 * DecodeCover. DecodeCover checks the packet's byte size and declared sides, decodes on one thread
 * with a frame-buffer callback that refuses oversized pictures, and passes the frame to
 * ScalePictureToArgb. A file that can't be opened gives CoverRead::Failed; other refusals give
 * CoverRead::None, each with a reason text.
 */
#include "platform/cover_art.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "platform/av_library.h"
#include "platform/media_internal.h"
#include "platform/text.h"

namespace {

// Both sides must lie in 1..kMaxCoverSide; int64_t parameters take header and frame values without
// narrowing.
bool SideFits(int64_t w, int64_t h) { return w >= 1 && h >= 1 && w <= kMaxCoverSide && h <= kMaxCoverSide; }

// BoundedBuffer fills this through the decoder's opaque pointer, so DecodeCover can report the
// refused size instead of a bare decoder error.
struct RefusedSize {
  int width = 0, height = 0;
};

// Frame buffers are taken only for a picture within the bounds, whatever its header claimed.
int BoundedBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
  if (!SideFits(frame->width, frame->height)) {
    *static_cast<RefusedSize*>(codec->opaque) = {frame->width, frame->height};
    // The error makes the decoder fail this frame; the size stays recorded for DecodeCover.
    return AVERROR(EINVAL);
  }
  return Av().avcodec_default_get_buffer2(codec, frame, flags);
}

std::wstring TooLargeText(int w, int h) {
  return fmt::format(L"the embedded picture has {} x {} pixels, more than {} a side", w, h, kMaxCoverSide);
}

struct FormatCloser {
  void operator()(AVFormatContext* f) const { Av().avformat_close_input(&f); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { Av().avcodec_free_context(&c); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { Av().av_frame_free(&f); }
};

// None means the file opened but gave no usable picture; the reason text is stored either way.
CoverRead NoCover(std::wstring* reason, std::wstring text) {
  *reason = std::move(text);
  return CoverRead::None;
}

CoverRead DecodeCover(const AVStream* stream, int maxSide, std::vector<uint32_t>* pixels, int* width, int* height,
                      std::wstring* reason) {
  const AVPacket& data = stream->attached_pic;
  const AVCodecParameters* params = stream->codecpar;
  if (data.size <= 0) return NoCover(reason, L"the embedded picture is empty");
  if (static_cast<size_t>(data.size) > kMaxCoverBytes)
    return NoCover(reason, fmt::format(L"the embedded picture is larger than {} MiB", kMaxCoverBytes >> 20));
  // A side of zero in the parameters means unknown and skips this check; the decoded frame is
  // checked again below.
  if ((params->width > 0 || params->height > 0) && !SideFits(params->width, params->height))
    return NoCover(reason, TooLargeText(params->width, params->height));
  const AVCodec* decoder = Av().avcodec_find_decoder(params->codec_id);
  if (!decoder) return NoCover(reason, L"no decoder for the embedded picture's format");
  std::unique_ptr<AVCodecContext, CodecCloser> codec(Av().avcodec_alloc_context3(decoder));
  if (!codec || Av().avcodec_parameters_to_context(codec.get(), params) < 0) return NoCover(reason, L"out of memory");
  // The decoder's own area limit, a second bound beside BoundedBuffer.
  codec->max_pixels = int64_t{kMaxCoverSide} * kMaxCoverSide;
  RefusedSize refused;
  codec->opaque = &refused;
  codec->get_buffer2 = BoundedBuffer;
  codec->thread_count = 1;
  int rc = Av().avcodec_open2(codec.get(), decoder, nullptr);
  if (rc < 0) return NoCover(reason, L"the picture's decoder can't start (" + MediaErrorText(rc) + L")");
  std::unique_ptr<AVFrame, FrameCloser> frame(Av().av_frame_alloc());
  if (!frame) return NoCover(reason, L"out of memory");
  rc = Av().avcodec_send_packet(codec.get(), &data);
  if (rc >= 0) {
    Av().avcodec_send_packet(codec.get(), nullptr);  // flush: the single picture comes out now
    rc = Av().avcodec_receive_frame(codec.get(), frame.get());
  }
  // When BoundedBuffer refused a frame, the picture's real size is reported rather than the
  // decoder's error code.
  if (rc < 0 && refused.width > 0) return NoCover(reason, TooLargeText(refused.width, refused.height));
  if (rc < 0) return NoCover(reason, L"the embedded picture can't be decoded (" + MediaErrorText(rc) + L")");
  // Checked again because the header sides may have been zero and so unchecked.
  if (!SideFits(frame->width, frame->height)) return NoCover(reason, TooLargeText(frame->width, frame->height));
  std::wstring error;
  if (!ScalePictureToArgb(frame->data, frame->linesize, frame->format, frame->width, frame->height, maxSide, pixels,
                          width, height, &error))
    return NoCover(reason, std::move(error));
  return CoverRead::Picture;
}

}  // namespace

CoverRead ReadEmbeddedCover(const std::wstring& path, int maxSide, std::vector<uint32_t>* pixels, int* width,
                            int* height, std::wstring* reason) {
  std::wstring scratch;
  // The reason may be null; scratch takes the text then.
  if (!reason) reason = &scratch;
  InstallMediaLogRoute();
  const std::string file = PathToBytes(path);
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    *reason = L"the file can't be opened (" + Utf8ToWide(std::strerror(errno)) + L")";
    return CoverRead::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = L"not a regular file";
    return CoverRead::Failed;
  }
  // Checked only after the file checks, so a missing file still reports Failed.
  if (maxSide < 1) return NoCover(reason, L"no size to scale to");
  AVDictionary* options = nullptr;
  // Limits the demuxer to the local file protocol, so a file that names other sources can't make
  // it open them.
  Av().av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* raw = nullptr;
  const int rc = Av().avformat_open_input(&raw, file.c_str(), nullptr, &options);
  Av().av_dict_free(&options);
  if (rc < 0) {
    *reason = L"not a media file this program reads (" + MediaErrorText(rc) + L")";
    return CoverRead::Failed;
  }
  // From here the context is closed on every return path.
  std::unique_ptr<AVFormatContext, FormatCloser> demuxer(raw);
  // Only the first attached-picture stream is tried; if it fails, later ones are not.
  for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
    const AVStream* stream = demuxer->streams[i];
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
      return DecodeCover(stream, maxSide, pixels, width, height, reason);
  }
  return NoCover(reason, L"the file has no embedded picture");
}
