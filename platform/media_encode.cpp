/*
 * Encodes interleaved 16-bit stereo into an MP3 or FLAC file through FFmpeg, writing a temporary
 * file through its own I/O callbacks and moving it to the real path only when Finish succeeds.
 * Open picks the encoder row by subtype and the container by file name, then sets up the temporary
 * file, muxer and encoder, writes the header and fixes the frame size. Write collects samples in
 * pending and encodes whole encoder frames; Finish encodes the short remainder, flushes encoder
 * and muxer, syncs and closes the file, runs the optional check and commits. A failure stops the
 * writer, and a State destroyed before committing removes its temporary file.
 */
#include "platform/media_encode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/av_library.h"
#include "platform/files.h"
#include "platform/media_internal.h"
#include "platform/text.h"

namespace {

// The I/O buffer handed to FFmpeg; the destructor frees it through io->buffer.
constexpr int kIoBufferBytes = 1 << 16;
// Frames per encoder call when the encoder takes any size (FLAC's default block).
constexpr int kVariableFrameSize = 4608;
// The writer is always stereo: pending holds two samples per frame.
constexpr int kChannels = 2;

// One target format: which encoder, in which sample layout, at which bit rate (0 = lossless).
struct EncoderRow {
  AudioSubtype subtype;
  const char* encoder;
  AVSampleFormat sampleFormat;
  int64_t bitRate;
};
// MP3 takes planar samples and FLAC interleaved ones; EncodeFront branches on that.
constexpr EncoderRow kEncoders[] = {
    {.subtype = AudioSubtype::Mp3, .encoder = "libmp3lame", .sampleFormat = AV_SAMPLE_FMT_S16P,
     .bitRate = kMp3BitsPerSecond},
    {.subtype = AudioSubtype::Flac, .encoder = "flac", .sampleFormat = AV_SAMPLE_FMT_S16, .bitRate = 0},
};
static_assert(kFlacBitsPerSample == 16, "the FLAC row feeds 16-bit samples");

// Null for a subtype without a row; Open then reports "encoder missing".
const EncoderRow* FindEncoder(AudioSubtype subtype) {
  for (const EncoderRow& row : kEncoders)
    if (row.subtype == subtype) return &row;
  return nullptr;
}

int WritePacket(void* opaque, uint8_t* buf, int size) {
  // opaque is &State::fd, set in Open.
  const int fd = *static_cast<int*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, buf + done, static_cast<size_t>(size - done));
    // Short writes continue from where they stopped and EINTR retries; a zero-byte write is
    // reported as EIO so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
    done += static_cast<int>(n);
  }
  return size;
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // A size request is answered from fstat, not by moving the file offset.
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is masked off so lseek sees only SEEK_SET, SEEK_CUR or SEEK_END.
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// A write's failure in the words SysText gives when FFmpeg passed the system's error on (a full
// disk: "write: the disk is full"), else FFmpeg's own.
std::wstring WriteFailureText(const char* step, int code) {
  constexpr int kLastSystemError = 4095;
  // AVERROR(e) is -e, so small negative codes are system errors passed on (-ENOSPC goes to SysText
  // as ENOSPC); FFmpeg's own codes lie far outside this range.
  if (code < 0 && -code <= kLastSystemError) return SysText(step, -code);
  return Utf8ToWide(step) + L": " + MediaErrorText(code);
}

}  // namespace

struct MediaWriter::State {
  std::string path;
  std::string tmp;
  WritePlan plan;
  int fd = -1;
  AVIOContext* io = nullptr;
  AVFormatContext* muxer = nullptr;
  AVCodecContext* encoder = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  const EncoderRow* row = nullptr;
  int frameSize = 0;
  std::vector<int16_t> pending;  // interleaved frames not yet a whole encoder frame
  // Counts frames sent so far, which is the pts in the encoder's 1/sampleRate time base: after two
  // blocks of 4608 frames it is 9216.
  int64_t nextPts = 0;
  // Either flag makes Write and Finish refuse; finished also keeps the destructor from deleting
  // the committed file.
  bool failed = false;
  bool finished = false;

  ~State() {
    Av().av_frame_free(&frame);
    Av().av_packet_free(&packet);
    Av().avcodec_free_context(&encoder);
    Av().avformat_free_context(muxer);
    if (io != nullptr) {
      // Frees io->buffer rather than the original pointer, since FFmpeg may have replaced the
      // buffer; the muxer does not free custom I/O itself.
      Av().av_freep(&io->buffer);
      Av().avio_context_free(&io);
    }
    if (fd >= 0) ::close(fd);
    // Removes the temporary file unless Finish committed it.
    if (!finished && !tmp.empty()) ::unlink(tmp.c_str());
  }

  // Moves every packet the encoder has ready into the container.
  bool Drain(std::wstring* why) {
    for (;;) {
      int rc = Av().avcodec_receive_packet(encoder, packet);
      // EAGAIN means the encoder needs more input; EOF comes after the flush in Finish. Neither is
      // an error.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) {
        *why = L"encode: " + MediaErrorText(rc);
        return false;
      }
      // The muxer may change the stream's time base when it writes the header, so packets are
      // rescaled from the encoder's.
      Av().av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      rc = Av().av_write_frame(muxer, packet);
      Av().av_packet_unref(packet);
      if (rc < 0) {
        *why = WriteFailureText("write", rc);
        return false;
      }
    }
  }

  // Encodes `frames` interleaved frames from the front of pending as one encoder frame.
  bool EncodeFront(int frames, std::wstring* why) {
    frame->nb_samples = frames;
    frame->format = row->sampleFormat;
    frame->sample_rate = encoder->sample_rate;
    Av().av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
    // The frame was unreferenced after the last send, so each call allocates fresh buffers.
    int rc = Av().av_frame_get_buffer(frame, 0);
    if (rc >= 0) rc = Av().av_frame_make_writable(frame);
    if (rc < 0) {
      *why = L"frame: " + MediaErrorText(rc);
      return false;
    }
    const int16_t* src = pending.data();
    // Planar layout splits the interleaved pairs into two channel buffers; interleaved layout
    // takes them as one block.
    if (Av().av_sample_fmt_is_planar(row->sampleFormat)) {
      int16_t* left = reinterpret_cast<int16_t*>(frame->extended_data[0]);
      int16_t* right = reinterpret_cast<int16_t*>(frame->extended_data[1]);
      for (int i = 0; i < frames; ++i) {
        left[i] = src[2 * i];
        right[i] = src[2 * i + 1];
      }
    } else {
      std::memcpy(frame->extended_data[0], src, static_cast<size_t>(frames) * kChannels * sizeof(int16_t));
    }
    frame->pts = nextPts;
    nextPts += frames;
    rc = Av().avcodec_send_frame(encoder, frame);
    Av().av_frame_unref(frame);
    if (rc < 0) {
      *why = L"encode: " + MediaErrorText(rc);
      return false;
    }
    // pending loses its front only after the encoder accepted the frame.
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(frames) * kChannels);
    return Drain(why);
  }
};

MediaWriter::MediaWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
MediaWriter::~MediaWriter() = default;

std::unique_ptr<MediaWriter> MediaWriter::Open(const std::wstring& path, AudioSubtype subtype,
                                               uint32_t sampleRate, std::wstring* detail) {
  InstallMediaLogRoute();
  std::wstring ignored;
  // why is always writable: it aliases *detail or a local that is thrown away.
  std::wstring& why = detail ? *detail : ignored;
  auto s = std::make_unique<State>();
  s->path = PathToBytes(path);
  s->row = FindEncoder(subtype);
  if (!AvLoaded(&why)) return nullptr;
  // The container is guessed from the path's file name.
  const AVOutputFormat* container = Av().av_guess_format(nullptr, s->path.c_str(), nullptr);
  const AVCodec* codec = s->row ? Av().avcodec_find_encoder_by_name(s->row->encoder) : nullptr;
  if (container == nullptr) {
    why = L"no container for this file name";
    return nullptr;
  }
  if (codec == nullptr) {
    why = L"encoder missing";
    return nullptr;
  }
  // 0 is a definite no; "don't know" (below 0) is settled by the container when it writes its header.
  if (Av().avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
    why = Utf8ToWide(container->name) + L" cannot hold " + Utf8ToWide(codec->name);
    return nullptr;
  }
  // The rate is stored in int fields and is the time base's denominator, so 0 and values above
  // INT32_MAX are refused.
  if (sampleRate == 0 || sampleRate > static_cast<uint32_t>(INT32_MAX)) {
    why = L"sample rate " + std::to_wstring(sampleRate);
    return nullptr;
  }

  if (!PlanWrite(path, SpecialTarget::Refuse, &s->plan, &why)) return nullptr;
  s->tmp = PathToBytes(s->plan.temp);
  s->fd = OpenWriteTemp(s->plan);
  if (s->fd < 0) {
    why = SysText("create", errno);
    s->tmp.clear();  // nothing of ours to remove
    return nullptr;
  }
  uint8_t* buffer = static_cast<uint8_t*>(Av().av_malloc(kIoBufferBytes));
  if (buffer == nullptr) {
    why = L"out of memory";
    return nullptr;
  }
  // &s->fd stays valid because State lives on the heap and keeps its address when moved into
  // MediaWriter.
  s->io = Av().avio_alloc_context(buffer, kIoBufferBytes, 1, &s->fd, nullptr, WritePacket, SeekFile);
  if (s->io == nullptr) {
    // The buffer is freed here because no context took it.
    Av().av_free(buffer);
    why = L"out of memory";
    return nullptr;
  }
  int rc = Av().avformat_alloc_output_context2(&s->muxer, container, nullptr, nullptr);
  if (rc < 0) {
    why = L"container: " + MediaErrorText(rc);
    return nullptr;
  }
  s->muxer->pb = s->io;
  // Marks pb as the caller's own, so FFmpeg does not open or close the file.
  s->muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
  s->stream = Av().avformat_new_stream(s->muxer, nullptr);
  s->encoder = Av().avcodec_alloc_context3(codec);
  s->frame = Av().av_frame_alloc();
  s->packet = Av().av_packet_alloc();
  if (s->stream == nullptr || s->encoder == nullptr || s->frame == nullptr || s->packet == nullptr) {
    why = L"out of memory";
    return nullptr;
  }
  AVCodecContext* enc = s->encoder;
  enc->sample_rate = static_cast<int>(sampleRate);
  enc->sample_fmt = s->row->sampleFormat;
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  Av().av_channel_layout_copy(&enc->ch_layout, &stereo);
  // With a time base of 1/sampleRate, one pts step is one frame.
  enc->time_base = AVRational{1, static_cast<int>(sampleRate)};
  if (s->row->bitRate > 0) enc->bit_rate = s->row->bitRate;
  if (container->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  rc = Av().avcodec_open2(enc, codec, nullptr);
  if (rc < 0) {
    why = L"encoder: " + MediaErrorText(rc);
    return nullptr;
  }
  rc = Av().avcodec_parameters_from_context(s->stream->codecpar, enc);
  s->stream->time_base = enc->time_base;
  if (rc >= 0) rc = Av().avformat_write_header(s->muxer, nullptr);
  if (rc < 0) {
    why = WriteFailureText("header", rc);
    return nullptr;
  }
  const bool anySize = codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
  // An encoder with a fixed frame size gets exactly that many frames per call; one that takes any
  // size, or states no size, gets 4608.
  s->frameSize = enc->frame_size > 0 && !anySize ? enc->frame_size : kVariableFrameSize;
  return std::unique_ptr<MediaWriter>(new MediaWriter(std::move(s)));
}

bool MediaWriter::Write(const int16_t* samples, size_t frames, std::wstring* detail) {
  std::wstring ignored;
  std::wstring& why = detail ? *detail : ignored;
  State& s = *state_;
  if (s.failed || s.finished) {
    why = L"writer already stopped";
    return false;
  }
  s.pending.insert(s.pending.end(), samples, samples + frames * kChannels);
  // Only whole encoder frames are encoded; the remainder waits for the next Write or Finish.
  // Example: with frameSize 4608, writing 10000 frames encodes 9216 and keeps 784.
  while (s.pending.size() >= static_cast<size_t>(s.frameSize) * kChannels) {
    if (!s.EncodeFront(s.frameSize, &why)) {
      s.failed = true;
      return false;
    }
  }
  return true;
}

bool MediaWriter::Finish(std::wstring* detail,
                         const std::function<bool(const std::wstring& written, std::wstring* why)>& check) {
  std::wstring ignored;
  std::wstring& why = detail ? *detail : ignored;
  State& s = *state_;
  if (s.failed || s.finished) {
    why = L"writer already stopped";
    return false;
  }
  // Any early return below leaves the writer stopped, and the destructor removes the temporary
  // file.
  s.failed = true;  // until every step below has succeeded
  // Both encoders take a short last frame.
  const int left = static_cast<int>(s.pending.size() / kChannels);
  if (left > 0 && !s.EncodeFront(left, &why)) return false;
  // A null frame starts the encoder's drain, after which Drain stops at EOF.
  int rc = Av().avcodec_send_frame(s.encoder, nullptr);
  if (rc < 0) {
    why = L"flush: " + MediaErrorText(rc);
    return false;
  }
  if (!s.Drain(&why)) return false;
  rc = Av().av_write_trailer(s.muxer);
  if (rc < 0) {
    why = WriteFailureText("trailer", rc);
    return false;
  }
  // avio_flush reports nothing itself, so its outcome is read from io->error.
  Av().avio_flush(s.io);
  if (s.io->error < 0) {
    why = WriteFailureText("write", s.io->error);
    return false;
  }
  // The data reaches the disk before the commit puts the file at the real path.
  if (::fsync(s.fd) != 0) {
    why = SysText("flush", errno);
    return false;
  }
  const int fd = s.fd;
  // fd is cleared before close, so the destructor never closes it a second time, even when close
  // fails.
  s.fd = -1;
  if (::close(fd) != 0) {
    why = SysText("close", errno);
    return false;
  }
  // check sees the finished temporary file; a refusal leaves it for the destructor to remove.
  if (check && !check(s.plan.temp, &why)) return false;
  if (!CommitWrite(s.plan, &why)) return false;
  // Only now does the writer count as finished, which keeps the committed file in place.
  s.failed = false;
  s.finished = true;
  return true;
}
