/*
 * Turns a picture file into premultiplied 32-bit ARGB pixels no larger than a given side.
 * DecodePictureFile reads the whole regular file into memory. It sends the bytes to libheif when
 * they start with an ftyp box naming a HEIF or AVIF major brand, and to FFmpeg's probe, demuxer
 * and decoder otherwise. Both paths end in ScalePictureToArgb, which shrinks and converts with
 * swscale. Declared sizes are checked against kMaxPictureSide and kMaxPicturePixels before any
 * full pixel buffer is made.
 */
#include "platform/picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <libheif/heif.h>

#include "platform/av_library.h"
#include "platform/media_internal.h"
#include "platform/shared_library.h"
#include "platform/text.h"

namespace {

// Size of the buffer given to avio_alloc_context; ReadMemory is asked for at most this many bytes
// per call.
constexpr size_t kIoBufferBytes = 64 * 1024;

std::wstring SizeText(int64_t w, int64_t h) { return fmt::format(L"{} x {}", w, h); }

// Both sides must be at least 1 and within kMaxPictureSide, and their product within
// kMaxPicturePixels; the side checks come first, so the product is only taken of bounded sides. A
// 0 x 100 picture fails.
bool DeclaredSizeFits(int64_t w, int64_t h) {
  return w >= 1 && h >= 1 && w <= kMaxPictureSide && h <= kMaxPictureSide && w * h <= kMaxPicturePixels;
}

std::wstring TooLargeText(int64_t w, int64_t h) {
  // kMaxPicturePixels / 1000000 rounds down to whole megapixels in the message.
  return L"the picture declares " + SizeText(w, h) + fmt::format(L" pixels, more than {} a side or {} megapixels",
                                                               kMaxPictureSide, kMaxPicturePixels / 1000000);
}

// The whole file, read only when it is a regular file within the size limit. O_NONBLOCK keeps a
// FIFO put in the file's place from blocking the open.
bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>* bytes, std::wstring* error) {
  const int fd = open(PathToBytes(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = L"the file can't be opened (" + Utf8ToWide(std::strerror(errno)) + L")";
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (!ok) *error = L"the file can't be read";
  else if (!S_ISREG(st.st_mode)) *error = L"not a regular file", ok = false;
  else if (static_cast<uint64_t>(st.st_size) > kMaxPictureFileBytes)
    *error = fmt::format(L"the file is larger than {} MiB", kMaxPictureFileBytes >> 20), ok = false;
  else if (st.st_size == 0) *error = L"the file is empty", ok = false;
  if (ok) {
    // The vector gets AV_INPUT_BUFFER_PADDING_SIZE extra bytes, which are zeroed and then cut off
    // below; shrinking a vector keeps its allocation, so zero bytes still follow the data in
    // memory.
    bytes->resize(static_cast<size_t>(st.st_size) + AV_INPUT_BUFFER_PADDING_SIZE);
    size_t done = 0;
    const size_t want = static_cast<size_t>(st.st_size);
    // read may return fewer bytes than asked, so this loops until want bytes are in; EINTR
    // retries, while an error or an early end of file leaves done short.
    while (done < want) {
      const ssize_t n = read(fd, bytes->data() + done, want - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done != want) *error = L"the file could not be read whole", ok = false;
    std::fill(bytes->begin() + static_cast<ptrdiff_t>(want), bytes->end(), 0);
    bytes->resize(want);
  }
  close(fd);
  return ok;
}

// An ISO base media file starts with a box whose type, bytes 4 to 7, is ftyp, followed by the
// major brand at bytes 8 to 11. Only that major brand is compared, so a file naming HEIF only
// among its compatible brands goes to FFmpeg. AVIF is in the list and so is decoded by libheif.
bool LooksLikeHeif(const std::vector<uint8_t>& b) {
  if (b.size() < 12 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) return false;
  static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif"};
  for (const char* brand : kBrands)
    if (std::memcmp(b.data() + 8, brand, 4) == 0) return true;
  return false;
}

// libheif is loaded with the first HEIF picture (linking it cost every start of the program and
// the tool); DecodeHeif calls through its table.
#define VELDMIX_HEIF_FUNCTIONS(X)               \
  X(heif_context_alloc)                         \
  X(heif_context_free)                          \
  X(heif_context_get_primary_image_handle)      \
  X(heif_context_read_from_memory_without_copy) \
  X(heif_decode_image)                          \
  X(heif_image_get_height)                      \
  X(heif_image_get_plane_readonly)              \
  X(heif_image_get_width)                       \
  X(heif_image_handle_get_height)               \
  X(heif_image_handle_get_width)                \
  X(heif_image_handle_release)                  \
  X(heif_image_release)

}  // namespace

template <>
heif_error SharedLibraryFailureValue<heif_error>() {
  return {heif_error_Unsupported_feature, heif_suberror_Unspecified, "libheif is not loaded"};
}

namespace {

VELDMIX_SHARED_LIBRARY(HeifLibrary, VELDMIX_HEIF_SONAME, 0, VELDMIX_HEIF_FUNCTIONS)

bool DecodeHeif(const std::vector<uint8_t>& bytes, int maxSide, std::vector<uint32_t>* pixels, int* w, int* h,
                std::wstring* error) {
  const LoadedLibrary<HeifLibrary>& loaded = HeifLibraryLoaded();
  if (!loaded.error.empty()) return *error = loaded.error, false;
  const HeifLibrary& heif = loaded.table;
  // Deleters come from the loaded table. The unique_ptrs are declared context, handle, image, so
  // they are released in reverse order, image first.
  std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif.heif_context_alloc(), heif.heif_context_free);
  if (!context) return *error = L"no HEIF decoder", false;
  // The context reads bytes without copying them, so bytes must stay alive and unchanged until
  // context is freed at the end of this function.
  heif_error e = heif.heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr);
  if (e.code != heif_error_Ok) return *error = L"not a HEIF picture (" + Utf8ToWide(e.message) + L")", false;
  heif_image_handle* rawHandle = nullptr;
  e = heif.heif_context_get_primary_image_handle(context.get(), &rawHandle);
  if (e.code != heif_error_Ok) return *error = L"the HEIF file holds no picture", false;
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(rawHandle, heif.heif_image_handle_release);
  const int64_t iw = heif.heif_image_handle_get_width(handle.get()), ih = heif.heif_image_handle_get_height(handle.get());
  // The size the file declares is checked before heif_decode_image allocates the full picture.
  if (!DeclaredSizeFits(iw, ih)) return *error = TooLargeText(iw, ih), false;
  heif_image* rawImage = nullptr;
  // Asks for one interleaved 8-bit RGBA plane, which matches the AV_PIX_FMT_RGBA passed to
  // ScalePictureToArgb below.
  e = heif.heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
  if (e.code != heif_error_Ok) return *error = L"the HEIF picture can't be decoded (" + Utf8ToWide(e.message) + L")", false;
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif.heif_image_release);
  int stride = 0;
  const uint8_t* plane = heif.heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int pw = heif.heif_image_get_width(image.get(), heif_channel_interleaved);
  const int ph = heif.heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!plane || pw < 1 || ph < 1) return *error = L"the HEIF picture has no pixels", false;
  // swscale takes four plane pointers and strides; interleaved RGBA uses only the first.
  const uint8_t* planes[4] = {plane, nullptr, nullptr, nullptr};
  const int strides[4] = {stride, 0, 0, 0};
  return ScalePictureToArgb(planes, strides, AV_PIX_FMT_RGBA, pw, ph, maxSide, pixels, w, h, error);
}

// Read position into the caller's bytes for FFmpeg's custom I/O; the bytes must outlive the
// AVIOContext that points at this reader.
struct MemoryReader {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

// Copies up to size bytes from the position and advances it; at the end it returns AVERROR_EOF
// rather than 0.
int ReadMemory(void* opaque, uint8_t* buf, int size) {
  auto* r = static_cast<MemoryReader*>(opaque);
  const size_t left = r->bytes->size() - r->at;
  if (left == 0) return AVERROR_EOF;
  const size_t n = std::min(left, static_cast<size_t>(size));
  std::memcpy(buf, r->bytes->data() + r->at, n);
  r->at += n;
  return static_cast<int>(n);
}

// AVSEEK_SIZE asks for the total length. Other whence values have AVSEEK_FORCE masked off before
// being matched to SEEK_CUR or SEEK_END, and anything else is taken as SEEK_SET. With 100 bytes
// and at = 40, SEEK_CUR by -50 gives -10 and fails, while SEEK_END by 0 gives 100 and is allowed.
int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<MemoryReader*>(opaque);
  const int64_t size = static_cast<int64_t>(r->bytes->size());
  if (whence == AVSEEK_SIZE) return size;
  int64_t target = offset;
  if ((whence & ~AVSEEK_FORCE) == SEEK_CUR) target += static_cast<int64_t>(r->at);
  else if ((whence & ~AVSEEK_FORCE) == SEEK_END) target += size;
  if (target < 0 || target > size) return AVERROR(EINVAL);
  r->at = static_cast<size_t>(target);
  return target;
}

// Frame buffers are taken only for a picture within the limits, whatever the decoder was told.
int LimitedBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
  // Installed as the decoder's get_buffer2 below, so a frame outside the side or pixel limits gets
  // no buffer and decoding fails.
  if (!DeclaredSizeFits(frame->width, frame->height)) return AVERROR(EINVAL);
  return Av().avcodec_default_get_buffer2(codec, frame, flags);
}

// Deleters for the FFmpeg objects; each free function takes a pointer to the pointer, so each gets
// a local copy.
struct FormatCloser {
  void operator()(AVFormatContext* f) const { Av().avformat_close_input(&f); }
};
struct IoCloser {
  // With custom I/O the buffer is freed apart from the context, and io->buffer is read at this
  // point because FFmpeg may have replaced the buffer given at allocation.
  void operator()(AVIOContext* io) const {
    if (!io) return;
    Av().av_freep(&io->buffer);
    Av().avio_context_free(&io);
  }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { Av().avcodec_free_context(&c); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { Av().av_packet_free(&p); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { Av().av_frame_free(&f); }
};

// Probes the format from the first bytes, demuxes from memory through MemoryReader, decodes the
// first accepted packet of the first video stream and scales the one frame that comes out.
bool DecodeWithFfmpeg(const std::vector<uint8_t>& bytes, int maxSide, std::vector<uint32_t>* pixels, int* w, int* h,
                      std::wstring* error) {
  InstallMediaLogRoute();
  if (!AvLoaded(error)) return false;
  // Probing sees at most the first 1 MiB: a 3 MiB file gives 1,048,576 probe bytes followed by
  // AVPROBE_PADDING_SIZE zeros, which buf_size leaves out.
  std::vector<uint8_t> probeBytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::min<size_t>(bytes.size(), 1 << 20)));
  probeBytes.resize(probeBytes.size() + AVPROBE_PADDING_SIZE, 0);
  AVProbeData probe{};
  // An empty file name gives the probe no extension to go by, so only the content decides; the 1
  // passed below marks the input as opened.
  probe.filename = "";
  probe.buf = probeBytes.data();
  probe.buf_size = static_cast<int>(probeBytes.size() - AVPROBE_PADDING_SIZE);
  const AVInputFormat* format = Av().av_probe_input_format(&probe, 1);
  if (!format) return *error = L"not a picture format this program reads", false;

  // reader is declared before io and demuxer, so it is destroyed after both.
  MemoryReader reader{&bytes};
  auto* buffer = static_cast<uint8_t*>(Av().av_malloc(kIoBufferBytes));
  if (!buffer) return *error = L"out of memory", false;
  std::unique_ptr<AVIOContext, IoCloser> io(
      Av().avio_alloc_context(buffer, static_cast<int>(kIoBufferBytes), 0, &reader, ReadMemory, nullptr, SeekMemory));
  // No context was made, so the buffer is still owned here and freed by hand; once io exists,
  // IoCloser frees it.
  if (!io) {
    Av().av_free(buffer);
    return *error = L"out of memory", false;
  }
  AVFormatContext* rawFormat = Av().avformat_alloc_context();
  // On this early return io is still freed by its unique_ptr.
  if (!rawFormat) return *error = L"out of memory", false;
  rawFormat->pb = io.get();
  // AVFMT_FLAG_CUSTOM_IO marks pb as the caller's, so avformat_close_input leaves io for IoCloser;
  // demuxer is declared after io and so is closed before it.
  rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
  // On failure avformat_open_input frees rawFormat itself, which is why demuxer takes ownership
  // only after success.
  int rc = Av().avformat_open_input(&rawFormat, nullptr, format, nullptr);
  if (rc < 0) return *error = L"the picture can't be read (" + MediaErrorText(rc) + L")", false;
  std::unique_ptr<AVFormatContext, FormatCloser> demuxer(rawFormat);
  int stream = -1;
  // Takes the first video stream; setting i to nb_streams ends the loop.
  for (unsigned i = 0; i < demuxer->nb_streams; ++i)
    if (demuxer->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) stream = static_cast<int>(i), i = demuxer->nb_streams;
  if (stream < 0) return *error = L"the file holds no picture", false;
  const AVCodecParameters* params = demuxer->streams[stream]->codecpar;
  // A size the container states is checked before anything is decoded.
  if ((params->width > 0 || params->height > 0) && !DeclaredSizeFits(params->width, params->height))
    return *error = TooLargeText(params->width, params->height), false;
  const AVCodec* decoder = Av().avcodec_find_decoder(params->codec_id);
  if (!decoder) return *error = L"no decoder for this picture format", false;
  std::unique_ptr<AVCodecContext, CodecCloser> codec(Av().avcodec_alloc_context3(decoder));
  if (!codec || Av().avcodec_parameters_to_context(codec.get(), params) < 0) return *error = L"out of memory", false;
  // The decoder gets three limits: max_pixels, LimitedBuffer for every frame buffer, and a single
  // thread.
  codec->max_pixels = kMaxPicturePixels;
  codec->get_buffer2 = LimitedBuffer;
  codec->thread_count = 1;
  rc = Av().avcodec_open2(codec.get(), decoder, nullptr);
  if (rc < 0) return *error = L"the picture's decoder can't start (" + MediaErrorText(rc) + L")", false;

  std::unique_ptr<AVPacket, PacketCloser> packet(Av().av_packet_alloc());
  std::unique_ptr<AVFrame, FrameCloser> frame(Av().av_frame_alloc());
  if (!packet || !frame) return *error = L"out of memory", false;
  bool sent = false;
  // Packets of other streams are dropped; the loop stops once the first packet of the chosen
  // stream is accepted, or when av_read_frame reports an error or end of file.
  while (!sent) {
    rc = Av().av_read_frame(demuxer.get(), packet.get());
    if (rc < 0) break;
    if (packet->stream_index == stream) {
      rc = Av().avcodec_send_packet(codec.get(), packet.get());
      sent = rc >= 0;
      if (rc < 0) {
        Av().av_packet_unref(packet.get());
        return *error = L"the picture can't be decoded (" + MediaErrorText(rc) + L")", false;
      }
    }
    Av().av_packet_unref(packet.get());
  }
  if (!sent) return *error = L"the file holds no picture data", false;
  Av().avcodec_send_packet(codec.get(), nullptr);  // flush: a single picture comes out now
  // Exactly one frame is received; any later frames are not read.
  rc = Av().avcodec_receive_frame(codec.get(), frame.get());
  if (rc < 0) return *error = L"the picture can't be decoded (" + MediaErrorText(rc) + L")", false;
  // The decoded size is checked again, since it can differ from the size the container stated.
  if (!DeclaredSizeFits(frame->width, frame->height)) return *error = TooLargeText(frame->width, frame->height), false;
  return ScalePictureToArgb(frame->data, frame->linesize, static_cast<AVPixelFormat>(frame->format), frame->width,
                     frame->height, maxSide, pixels, w, h, error);
}

}  // namespace

// Shrinks to fit maxSide while keeping the aspect ratio, and never enlarges: 4000 x 3000 with
// maxSide 1000 gives scale 0.25 and 1000 x 750, while 200 x 100 stays 200 x 100.
bool ScalePictureToArgb(const uint8_t* const planes[4], const int strides[4], int format, int w, int h, int maxSide,
                 std::vector<uint32_t>* pixels, int* outW, int* outH, std::wstring* error) {
  const double scale = std::min(1.0, static_cast<double>(maxSide) / std::max(w, h));
  // Each side is at least 1: 5000 x 2 with maxSide 1000 gives a height of 0.4, rounded to 0 and
  // raised to 1.
  const int dw = std::max(1, static_cast<int>(std::lround(w * scale)));
  const int dh = std::max(1, static_cast<int>(std::lround(h * scale)));
  SwsContext* sws = Av().sws_getContext(w, h, static_cast<AVPixelFormat>(format), dw, dh, AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
  if (!sws) {
    *error = L"the picture's pixel format can't be converted";
    return false;
  }
  std::vector<uint32_t> out(static_cast<size_t>(dw) * dh);
  uint8_t* dst[4] = {reinterpret_cast<uint8_t*>(out.data()), nullptr, nullptr, nullptr};
  const int dstStride[4] = {dw * 4, 0, 0, 0};
  // sws_scale returns the number of output rows written; anything other than dh is a failure.
  const int rows = Av().sws_scale(sws, planes, strides, 0, h, dst, dstStride);
  Av().sws_freeContext(sws);
  if (rows != dh) {
    *error = L"the picture could not be scaled";
    return false;
  }
  // BGRA bytes are 0xAARRGGBB words on this (little-endian) machine; premultiply them.
  for (uint32_t& p : out) {
    // Opaque pixels are left as they are. Each colour channel is multiplied by alpha/255, rounded
    // to nearest: with a = 128, a channel of 255 becomes (255*128 + 127)/255 = 128.
    const uint32_t a = p >> 24;
    if (a == 255) continue;
    const auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
    p = (a << 24) | (mul((p >> 16) & 0xFF) << 16) | (mul((p >> 8) & 0xFF) << 8) | mul(p & 0xFF);
  }
  *pixels = std::move(out);
  *outW = dw;
  *outH = dh;
  return true;
}

// error may be null, and messages then go to scratch; the outputs are written only on success.
bool DecodePictureFile(const std::wstring& path, int maxSide, std::vector<uint32_t>* pixels, int* width, int* height,
                       std::wstring* error) {
  std::wstring scratch;
  std::wstring* err = error ? error : &scratch;
  // maxSide below 1 is refused before reading, since the scale in ScalePictureToArgb would be zero
  // or negative.
  if (maxSide < 1) return *err = L"no size to scale to", false;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes, err)) return false;
  std::vector<uint32_t> out;
  int w = 0, h = 0;
  // The signature alone picks libheif; every file without it goes to FFmpeg.
  const bool ok = LooksLikeHeif(bytes) ? DecodeHeif(bytes, maxSide, &out, &w, &h, err)
                                       : DecodeWithFfmpeg(bytes, maxSide, &out, &w, &h, err);
  if (!ok) return false;
  *pixels = std::move(out);
  *width = w;
  *height = h;
  return true;
}
