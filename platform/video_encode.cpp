/*
 * Wraps libavcodec encoders (libx264 for H.264, the AAC encoder or libmp3lame for audio) behind an
 * opaque EncoderTransform that is fed with TransformProcessInput and drained with
 * TransformProcessOutput. The Open functions configure and open a codec context and allocate one
 * frame and one packet, which are reused for every call. Video input is an NV12 picture copied row
 * by row into that frame. Audio input is interleaved 16-bit stereo PCM that collects in `pending`;
 * SendPendingAudio turns it into planar float frames of the encoder's frame_size. Times cross this
 * boundary in 100-ns ticks, and audio packet times are rescaled back from samples.
 * TransformEndStream sends the remaining PCM and the end-of-stream frame; after that an EOF from
 * the encoder reads as kNeedMoreInput.
 */
#include "platform/video_encode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/av_library.h"

namespace {

// The video time base is 1/kTicksPerSecond, so video times pass through unchanged; audio times are
// counted in samples and rescaled.
constexpr int64_t kTicksPerSecond = 10000000;  // 100-ns units at this boundary
constexpr int kStereoChannels = 2;
constexpr int kBytesPerStereoFrame = 4;         // two 16-bit samples
// Maps int16 -32768..32767 onto -1.0 up to just under 1.0.
constexpr float kPcmScale = 1.0f / 32768.0f;
// For AAC with a frame_size of 1024 this gives pendingCapacity = 1024 * 2 * 16 = 32768 int16
// values.
constexpr int kMaxPendingCodecFrames = 16;      // PCM held back while the encoder is full
const char* const kX264Preset = "veryfast";     // real time at 1080p30 on a few cores

}  // namespace

// A null return from either Open function destroys the half-built transform, and this destructor
// frees whatever was allocated.
struct EncoderTransform {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool audio = false;
  int width = 0, height = 0;
  // An fps of 30 gives 10000000 / 30 = 333333 ticks, because the integer division drops the
  // fraction.
  int64_t frameTicks = 0;  // video: one frame's duration
  // Audio: interleaved PCM not yet handed to the encoder, and the pts (in samples) of its first.
  std::vector<int16_t> pending;
  // Counted in int16 values, the same unit as pending.size().
  size_t pendingCapacity = 0;  // samples
  // In encoder samples; taken from the first input's time, then advanced only by the samples sent.
  int64_t nextPts = 0;
  // Set by the first audio input, so the times of later inputs are not consulted.
  bool started = false;
  // Set once the null frame has been sent; from then on an EOF from the encoder means it is
  // drained.
  bool ended = false;
  ~EncoderTransform() {
    Av().av_packet_free(&packet);
    Av().av_frame_free(&frame);
    Av().avcodec_free_context(&context);
  }
};

void EncoderTransformDeleter::operator()(EncoderTransform* transform) const { delete transform; }

namespace {

// x264 reports its settings and statistics at the info level on every open and close: keep the
// default stderr log to errors unless someone chose a level already.
void QuietLibavInfo() {
  // The level is checked and lowered once per process, even when transforms are opened on several
  // threads.
  static std::once_flag once;
  std::call_once(once, [] {
    if (Av().av_log_get_level() == AV_LOG_INFO) Av().av_log_set_level(AV_LOG_ERROR);
  });
}

// Shared by every failure path in the Open functions: it reports the kind and the error code when
// the pointers are given.
EncoderTransformPtr Fail(TransformOpenFailure kind, int error, TransformOpenFailure* failure,
                         int* code) {
  if (failure) *failure = kind;
  if (code) *code = error;
  return nullptr;
}

// av_rescale rounds to nearest: 10000000 ticks (one second) at 48000 Hz gives 48000 samples.
int64_t TicksToSamples(int64_t ticks, int rate) {
  return Av().av_rescale(ticks, rate, kTicksPerSecond);
}

int64_t SamplesToTicks(int64_t samples, int rate) {
  return Av().av_rescale(samples, kTicksPerSecond, rate);
}

// Hands every whole AAC frame of pending PCM to the encoder. True when at least one was taken;
// *error gets a hard failure (0 when none).
bool SendPendingAudio(EncoderTransform& t, int* error) {
  *error = 0;
  // Known only after avcodec_open2, for example 1024 samples for AAC.
  const int frameSamples = t.context->frame_size;
  const size_t frameValues = static_cast<size_t>(frameSamples) * kStereoChannels;
  size_t offset = 0;
  // offset never exceeds pending.size(), so this subtraction cannot wrap.
  while (t.pending.size() - offset >= frameValues) {
    // The encoder may still hold a reference to the buffers of the previous frame sent.
    int rc = Av().av_frame_make_writable(t.frame);
    if (rc < 0) {
      *error = rc;
      break;
    }
    // FLTP is planar: plane 0 holds the left channel and plane 1 the right.
    float* left = reinterpret_cast<float*>(t.frame->data[0]);
    float* right = reinterpret_cast<float*>(t.frame->data[1]);
    const int16_t* in = t.pending.data() + offset;
    for (int i = 0; i < frameSamples; ++i) {
      left[i] = in[2 * i] * kPcmScale;
      right[i] = in[2 * i + 1] * kPcmScale;
    }
    t.frame->nb_samples = frameSamples;
    t.frame->pts = t.nextPts;
    rc = Av().avcodec_send_frame(t.context, t.frame);
    // The encoder wants its output read first; the PCM stays pending and TransformProcessOutput
    // retries it.
    if (rc == AVERROR(EAGAIN)) break;
    if (rc < 0) {
      *error = rc;
      break;
    }
    offset += frameValues;
    t.nextPts += frameSamples;
  }
  // Removes only the frames that were sent; a remainder shorter than one frame stays at the front.
  t.pending.erase(t.pending.begin(), t.pending.begin() + static_cast<ptrdiff_t>(offset));
  return offset > 0;
}

}  // namespace

EncoderTransformPtr OpenH264Transform(const H264TransformSettings& s,
                                      TransformOpenFailure* failure, int* code) {
  QuietLibavInfo();
  const AVCodec* codec = Av().avcodec_find_encoder_by_name("libx264");
  if (!codec) return Fail(TransformOpenFailure::kNoEncoder, AVERROR_ENCODER_NOT_FOUND, failure, code);
  // Odd sizes are refused because NV12 halves the chroma in both directions.
  if (s.width <= 0 || s.height <= 0 || (s.width & 1) || (s.height & 1) || s.kbps <= 0 ||
      s.fps <= 0 || s.gopFrames <= 0)
    return Fail(TransformOpenFailure::kRefused, AVERROR(EINVAL), failure, code);

  EncoderTransformPtr t(new EncoderTransform);
  t->width = s.width;
  t->height = s.height;
  t->frameTicks = kTicksPerSecond / s.fps;
  t->context = Av().avcodec_alloc_context3(codec);
  t->frame = Av().av_frame_alloc();
  t->packet = Av().av_packet_alloc();
  if (!t->context || !t->frame || !t->packet)
    return Fail(TransformOpenFailure::kRefused, AVERROR(ENOMEM), failure, code);

  AVCodecContext* c = t->context;
  c->width = s.width;
  c->height = s.height;
  c->pix_fmt = AV_PIX_FMT_NV12;
  // With this time base the caller's tick times go straight into frame->pts.
  c->time_base = AVRational{1, static_cast<int>(kTicksPerSecond)};
  c->framerate = AVRational{s.fps, 1};
  c->sample_aspect_ratio = AVRational{1, 1};
  c->field_order = AV_FIELD_PROGRESSIVE;
  c->color_range = AVCOL_RANGE_MPEG;
  c->colorspace = AVCOL_SPC_BT709;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_BT709;
  c->profile = FF_PROFILE_H264_MAIN;
  c->bit_rate = static_cast<int64_t>(s.kbps) * 1000;
  // A maximum rate equal to the average and a one-second buffer hold the bit rate close to kbps.
  c->rc_max_rate = c->bit_rate;
  c->rc_buffer_size = static_cast<int>(c->bit_rate);  // one second of VBV
  c->gop_size = s.gopFrames;
  c->keyint_min = s.gopFrames;
  // Without B-frames, packets come out in input order.
  c->max_b_frames = 0;
  c->thread_count = s.threads;
  // Puts the parameter sets in extradata, where TransformCodecConfig reads them.
  if (s.globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Av().av_opt_set(c->priv_data, "preset", kX264Preset, 0);
  if (s.lowLatency) Av().av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  Av().av_opt_set(c->priv_data, "profile", "main", 0);
  // No scene-cut key frames: IDR pictures come exactly every gopFrames.
  Av().av_opt_set(c->priv_data, "x264-params", "scenecut=0:open-gop=0", 0);

  int rc = Av().avcodec_open2(c, codec, nullptr);
  if (rc < 0) return Fail(TransformOpenFailure::kRefused, rc, failure, code);
  t->frame->format = AV_PIX_FMT_NV12;
  t->frame->width = s.width;
  t->frame->height = s.height;
  // Allocated once and reused by every input.
  rc = Av().av_frame_get_buffer(t->frame, 0);
  if (rc < 0) return Fail(TransformOpenFailure::kRefused, rc, failure, code);
  if (failure) *failure = TransformOpenFailure::kNone;
  if (code) *code = 0;
  return t;
}

EncoderTransformPtr OpenAudioTransform(AudioTransformCodec kind, int sampleRate, int kbps,
                                       TransformOpenFailure* failure, int* code) {
  QuietLibavInfo();
  const AVCodec* codec = kind == AudioTransformCodec::kAac ? Av().avcodec_find_encoder(AV_CODEC_ID_AAC)
                                                           : Av().avcodec_find_encoder_by_name("libmp3lame");
  if (!codec) return Fail(TransformOpenFailure::kNoEncoder, AVERROR_ENCODER_NOT_FOUND, failure, code);
  if (sampleRate <= 0 || kbps <= 0)
    return Fail(TransformOpenFailure::kRefused, AVERROR(EINVAL), failure, code);

  EncoderTransformPtr t(new EncoderTransform);
  t->audio = true;
  t->context = Av().avcodec_alloc_context3(codec);
  t->frame = Av().av_frame_alloc();
  t->packet = Av().av_packet_alloc();
  if (!t->context || !t->frame || !t->packet)
    return Fail(TransformOpenFailure::kRefused, AVERROR(ENOMEM), failure, code);

  AVCodecContext* c = t->context;
  c->sample_rate = sampleRate;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  Av().av_channel_layout_default(&c->ch_layout, kStereoChannels);
  c->bit_rate = static_cast<int64_t>(kbps) * 1000;
  if (kind == AudioTransformCodec::kAac) c->profile = FF_PROFILE_AAC_LOW;
  c->time_base = AVRational{1, sampleRate};
  int rc = Av().avcodec_open2(c, codec, nullptr);
  if (rc < 0) return Fail(TransformOpenFailure::kRefused, rc, failure, code);

  t->frame->format = AV_SAMPLE_FMT_FLTP;
  // frame_size is only set by avcodec_open2, so the frame buffer is sized after it.
  t->frame->nb_samples = c->frame_size;
  t->frame->sample_rate = sampleRate;
  rc = Av().av_channel_layout_copy(&t->frame->ch_layout, &c->ch_layout);
  if (rc >= 0) rc = Av().av_frame_get_buffer(t->frame, 0);
  if (rc < 0) return Fail(TransformOpenFailure::kRefused, rc, failure, code);
  t->pendingCapacity = static_cast<size_t>(c->frame_size) * kStereoChannels * kMaxPendingCodecFrames;
  t->pending.reserve(t->pendingCapacity);
  if (failure) *failure = TransformOpenFailure::kNone;
  if (code) *code = 0;
  return t;
}

TransformInput TransformProcessInput(EncoderTransform& t, const uint8_t* data, size_t size,
                                     int64_t time, int64_t /*duration*/) {
  if (t.audio) {
    // Input must hold whole stereo frames of 4 bytes each; an empty input with null data passes.
    if (size % kBytesPerStereoFrame != 0 || (size > 0 && !data)) return TransformInput::kFailed;
    const size_t values = size / sizeof(int16_t);
    int error = 0;
    // Held-back PCM is bounded; one input of any size is still taken when nothing waits.
    if (!t.pending.empty() && t.pending.size() + values > t.pendingCapacity) {
      SendPendingAudio(t, &error);
      if (error < 0) return TransformInput::kFailed;
      if (!t.pending.empty() && t.pending.size() + values > t.pendingCapacity)
        return TransformInput::kNotAccepting;
    }
    if (!t.started) {
      t.nextPts = TicksToSamples(time, t.context->sample_rate);
      t.started = true;
    }
    const size_t old = t.pending.size();
    t.pending.resize(old + values);
    std::memcpy(t.pending.data() + old, data, size);
    // Still kAccepted when the encoder pushed back with EAGAIN; the PCM waits in `pending`.
    SendPendingAudio(t, &error);
    return error < 0 ? TransformInput::kFailed : TransformInput::kAccepted;
  }

  // NV12 is a Y plane of width*height bytes followed by an interleaved UV plane half that size;
  // 1920x1080 gives 2073600 + 1036800 = 3110400 bytes.
  const size_t ySize = static_cast<size_t>(t.width) * t.height;
  if (!data || size != ySize * 3 / 2) return TransformInput::kFailed;
  if (Av().av_frame_make_writable(t.frame) < 0) return TransformInput::kFailed;
  // Copied row by row because the frame's linesize can be wider than the picture.
  for (int row = 0; row < t.height; ++row)
    std::memcpy(t.frame->data[0] + static_cast<ptrdiff_t>(row) * t.frame->linesize[0],
                data + static_cast<size_t>(row) * t.width, t.width);
  const uint8_t* uv = data + ySize;
  // There are height/2 UV rows, each width bytes long, holding width/2 pairs of U and V.
  for (int row = 0; row < t.height / 2; ++row)
    std::memcpy(t.frame->data[1] + static_cast<ptrdiff_t>(row) * t.frame->linesize[1],
                uv + static_cast<size_t>(row) * t.width, t.width);
  t.frame->pts = time;
  // Lets the encoder choose the picture type, so key frames follow gopFrames.
  t.frame->pict_type = AV_PICTURE_TYPE_NONE;
  int rc = Av().avcodec_send_frame(t.context, t.frame);
  if (rc == AVERROR(EAGAIN)) return TransformInput::kNotAccepting;
  return rc < 0 ? TransformInput::kFailed : TransformInput::kAccepted;
}

TransformOutput TransformProcessOutput(EncoderTransform& t, EncodedSample* sample) {
  for (;;) {
    int rc = Av().avcodec_receive_packet(t.context, t.packet);
    // An EOF before TransformEndStream falls through to kFailed.
    if (rc == AVERROR_EOF && t.ended) return TransformOutput::kNeedMoreInput;
    if (rc == AVERROR(EAGAIN)) {
      // The encoder may have refused PCM earlier because its output was full.
      int error = 0;
      // The packet just read may have made room for the encoder, so PCM refused earlier is sent
      // again, and if any is taken the loop asks for a packet again.
      if (t.audio && SendPendingAudio(t, &error)) continue;
      return error < 0 ? TransformOutput::kFailed : TransformOutput::kNeedMoreInput;
    }
    if (rc < 0) return TransformOutput::kFailed;
    break;
  }
  const AVPacket* p = t.packet;
  // The span points into t.packet, which the next call reuses, so it is valid only until then.
  sample->data = std::span<const uint8_t>(p->data, static_cast<size_t>(p->size));
  sample->keyFrame = (p->flags & AV_PKT_FLAG_KEY) != 0;
  if (t.audio) {
    // FFmpeg stamps AAC packets early by the encoder's priming delay; the priming frame itself
    // carries the first input's time, so times start where the input did.
    const int rate = t.context->sample_rate;
    // With AAC's initial_padding of 1024, the first packet is stamped nextPts - 1024, and adding
    // the padding back gives nextPts.
    const int64_t pts = (p->pts == AV_NOPTS_VALUE ? 0 : p->pts) + t.context->initial_padding;
    sample->time = SamplesToTicks(pts, rate);
    sample->duration = SamplesToTicks(p->duration > 0 ? p->duration : t.context->frame_size, rate);
    sample->decodeTime = sample->time;
    sample->keyFrame = true;
  } else {
    sample->time = p->pts == AV_NOPTS_VALUE ? 0 : p->pts;
    sample->duration = p->duration > 0 ? p->duration : t.frameTicks;
    sample->decodeTime = p->dts == AV_NOPTS_VALUE ? sample->time : p->dts;
  }
  return TransformOutput::kSample;
}

std::vector<uint8_t> TransformCodecConfig(const EncoderTransform& t) {
  if (!t.context->extradata || t.context->extradata_size <= 0) return {};
  return std::vector<uint8_t>(t.context->extradata,
                              t.context->extradata + t.context->extradata_size);
}

// Video returns 0.
int TransformPrimingSamples(const EncoderTransform& t) { return t.audio ? t.context->initial_padding : 0; }

bool TransformEndStream(EncoderTransform& t) {
  if (t.ended) return true;
  // With 2500 stereo frames pending and a frame_size of 1024, two whole frames are sent and the
  // remaining 452 go in one short frame.
  if (t.audio && !t.pending.empty()) {
    // Whole frames first; the rest goes as one short frame, which the audio codecs take last.
    int error = 0;
    SendPendingAudio(t, &error);
    if (error < 0) return false;
    const int frames = static_cast<int>(t.pending.size() / kStereoChannels);
    if (frames > 0 && frames < t.context->frame_size) {
      // A separate frame is needed because t.frame's buffers are sized to a full frame_size.
      AVFrame* last = Av().av_frame_alloc();
      if (!last) return false;
      last->format = t.context->sample_fmt;
      last->nb_samples = frames;
      last->sample_rate = t.context->sample_rate;
      int rc = Av().av_channel_layout_copy(&last->ch_layout, &t.context->ch_layout);
      if (rc >= 0) rc = Av().av_frame_get_buffer(last, 0);
      if (rc >= 0) {
        float* left = reinterpret_cast<float*>(last->data[0]);
        float* right = reinterpret_cast<float*>(last->data[1]);
        for (int i = 0; i < frames; ++i) {
          left[i] = t.pending[2 * i] * kPcmScale;
          right[i] = t.pending[2 * i + 1] * kPcmScale;
        }
        last->pts = t.nextPts;
        rc = Av().avcodec_send_frame(t.context, last);
      }
      Av().av_frame_free(&last);
      if (rc < 0) return false;
      t.nextPts += frames;
      t.pending.clear();
    }
  }
  const int rc = Av().avcodec_send_frame(t.context, nullptr);
  // Set even when sending fails, so a second call returns true without sending again.
  t.ended = true;
  // AVERROR_EOF means the encoder is already flushing, which counts as success.
  return rc >= 0 || rc == AVERROR_EOF;
}
