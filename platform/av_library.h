#pragma once
// FFmpeg's libraries, loaded on their first use instead of with every start of the program and the
// tool (mapping them and the hundred-odd libraries they bring was most of a start's cost). Every
// call into them goes through Av(). When a library or one of its functions is missing, every entry
// of the table is a stand-in that fails (a null pointer, a negative code, nothing done) and
// AvLoaded says which library: the media operations fail on their usual error paths with that text.
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// Every function the program calls, with the library that exports it.
#define VELDMIX_AV_FUNCTIONS(X)               \
  X(avutil, av_channel_layout_copy)           \
  X(avutil, av_channel_layout_default)        \
  X(avutil, av_dict_free)                     \
  X(avutil, av_dict_get)                      \
  X(avutil, av_dict_parse_string)             \
  X(avutil, av_dict_set)                      \
  X(avutil, av_frame_alloc)                   \
  X(avutil, av_frame_free)                    \
  X(avutil, av_frame_get_buffer)              \
  X(avutil, av_frame_make_writable)           \
  X(avutil, av_frame_unref)                   \
  X(avutil, av_free)                          \
  X(avutil, av_freep)                         \
  X(avutil, av_image_fill_arrays)             \
  X(avutil, av_image_get_buffer_size)         \
  X(avutil, av_log_format_line2)              \
  X(avutil, av_log_get_level)                 \
  X(avutil, av_log_set_callback)              \
  X(avutil, av_log_set_level)                 \
  X(avutil, av_malloc)                        \
  X(avutil, av_mallocz)                       \
  X(avutil, av_opt_set)                       \
  X(avutil, av_pix_fmt_desc_get)              \
  X(avutil, av_rescale)                       \
  X(avutil, av_rescale_q)                     \
  X(avutil, av_sample_fmt_is_planar)          \
  X(avutil, av_strerror)                      \
  X(avcodec, av_get_exact_bits_per_sample)    \
  X(avcodec, av_new_packet)                   \
  X(avcodec, av_packet_alloc)                 \
  X(avcodec, av_packet_free)                  \
  X(avcodec, av_packet_rescale_ts)            \
  X(avcodec, av_packet_unref)                 \
  X(avcodec, avcodec_alloc_context3)          \
  X(avcodec, avcodec_default_get_buffer2)     \
  X(avcodec, avcodec_find_decoder)            \
  X(avcodec, avcodec_find_encoder)            \
  X(avcodec, avcodec_find_encoder_by_name)    \
  X(avcodec, avcodec_flush_buffers)           \
  X(avcodec, avcodec_free_context)            \
  X(avcodec, avcodec_get_name)                \
  X(avcodec, avcodec_open2)                   \
  X(avcodec, avcodec_parameters_from_context) \
  X(avcodec, avcodec_parameters_to_context)   \
  X(avcodec, avcodec_receive_frame)           \
  X(avcodec, avcodec_receive_packet)          \
  X(avcodec, avcodec_send_frame)              \
  X(avcodec, avcodec_send_packet)             \
  X(avformat, av_find_best_stream)            \
  X(avformat, av_find_input_format)           \
  X(avformat, av_guess_format)                \
  X(avformat, av_interleaved_write_frame)     \
  X(avformat, av_probe_input_format)          \
  X(avformat, av_read_frame)                  \
  X(avformat, av_seek_frame)                  \
  X(avformat, av_write_frame)                 \
  X(avformat, av_write_trailer)               \
  X(avformat, avformat_alloc_context)         \
  X(avformat, avformat_alloc_output_context2) \
  X(avformat, avformat_close_input)           \
  X(avformat, avformat_find_stream_info)      \
  X(avformat, avformat_free_context)          \
  X(avformat, avformat_new_stream)            \
  X(avformat, avformat_open_input)            \
  X(avformat, avformat_query_codec)           \
  X(avformat, avformat_seek_file)             \
  X(avformat, avformat_write_header)          \
  X(avformat, avio_alloc_context)             \
  X(avformat, avio_closep)                    \
  X(avformat, avio_context_free)              \
  X(avformat, avio_flush)                     \
  X(avformat, avio_open)                      \
  X(avformat, avio_size)                      \
  X(swresample, swr_alloc_set_opts2)          \
  X(swresample, swr_convert)                  \
  X(swresample, swr_free)                     \
  X(swresample, swr_get_out_samples)          \
  X(swresample, swr_init)                     \
  X(swscale, sws_freeContext)                 \
  X(swscale, sws_getCachedContext)            \
  X(swscale, sws_getContext)                  \
  X(swscale, sws_scale)

struct AvLibrary {
#define VELDMIX_AV_ENTRY(library, name) decltype(&::name) name;
  VELDMIX_AV_FUNCTIONS(VELDMIX_AV_ENTRY)
#undef VELDMIX_AV_ENTRY
};

// Loads the libraries the first time (thread-safe) and returns the table.
const AvLibrary& Av();
// Whether the libraries loaded; when not, *error (if given) names the one missing and why.
bool AvLoaded(std::wstring* error);
// Loads libavdevice with the first camera (it brings libavfilter and some fifty more libraries) and
// registers its inputs, once. Without it a device does not open (no v4l2 input) and says so as any
// camera that will not start.
void AvRegisterDevices();
