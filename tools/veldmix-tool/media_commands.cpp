/*
 * Provides the decode, encode and tags commands and registers them in kMediaCommands for the
 * tool's dispatcher. Each command checks its own arguments and returns 2 with a usage line on a
 * bad command line, or 1 when the work fails. decode runs DecodeFile and writes the sample memory
 * with WriteBytesAtomic. encode hands the WAV to EncodeWavFile, choosing MP3 or FLAC by the
 * output's extension. tags uses kTagNames and kTagFields to map key=value arguments onto TrackTags
 * fields between ReadTags and WriteTags.
 */
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/files.h"
#include "base/tags.h"
#include "engine/audio_file.h"
#include "engine/encode.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tools/veldmix-tool/commands.h"

namespace {

// The samples' memory is written to the file as it is, so the output is little-endian only on a
// little-endian host; this refuses to build anywhere else.
static_assert(std::endian::native == std::endian::little, "decode writes the samples' own bytes as LE");

bool EndsWith(const std::string& text, std::string_view tail) {
  // The match is case-sensitive: "OUT.MP3" does not end with ".mp3". The size check comes first so
  // that compare's offset cannot wrap when the tail is longer than the text.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// decode FILE OUT.f32: the whole file as raw interleaved stereo float32 LE at the file's rate.
int RunDecodeCommand(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: veldmix-tool decode FILE OUT.f32\n");
    return 2;
  }
  // DecodeFile is given this to report progress into; nothing here reads it.
  std::atomic<float> progress{0.0f};
  std::wstring error;
  const TrackPtr track = DecodeFile(PathFromBytes(args[0]), &progress, &error, false);
  if (!track) {
    std::fprintf(stderr, "veldmix-tool decode: %s\n", WideToUtf8(error).c_str());
    return 1;
  }
  // A view over the sample floats, made without copying. For example, 10 stereo frames are 20
  // floats, or 20 × sizeof(float) bytes.
  const std::string_view bytes(reinterpret_cast<const char*>(track->samples.data()),
                               track->samples.size() * sizeof(float));
  std::wstring why;
  if (!WriteBytesAtomic(PathFromBytes(args[1]), bytes, &why, SpecialTarget::WriteInPlace)) {
    std::fprintf(stderr, "veldmix-tool decode: cannot write \"%s\": %s\n", args[1].c_str(), WideToUtf8(why).c_str());
    return 1;
  }
  // The summary is printed only after the output file was written.
  std::printf("%llu frames at %d Hz\ntitle=%s\nartist=%s\n", static_cast<unsigned long long>(track->frames),
              track->sampleRate, WideToUtf8(track->title).c_str(), WideToUtf8(track->artist).c_str());
  return 0;
}

// encode IN.wav OUT.mp3|OUT.flac: the format follows the output's extension.
int RunEncodeCommand(const std::vector<std::string>& args) {
  // The argument count and the extension are both checked before anything is opened, so a wrong
  // extension exits 2 as a usage error.
  if (args.size() != 2 || !(EndsWith(args[1], ".mp3") || EndsWith(args[1], ".flac"))) {
    std::fprintf(stderr, "usage: veldmix-tool encode IN.wav OUT.mp3|OUT.flac\n");
    return 2;
  }
  const bool mp3 = EndsWith(args[1], ".mp3");
  std::wstring error;
  const std::wstring out = PathFromBytes(args[1]);
  if (!EncodeWavFile(PathFromBytes(args[0]), out, mp3 ? AudioSubtype::Mp3 : AudioSubtype::Flac, mp3 ? L"MP3" : L"FLAC",
                     &error)) {
    // If the failure was a recorded file write, SayNotSaved reports it, and the recorded write
    // takes precedence over out. Otherwise the encoder's own error text is printed.
    if (FailedWriteCount() > 0) return SayNotSaved("encode", out);
    std::fprintf(stderr, "veldmix-tool encode: %s\n", WideToUtf8(error).c_str());
    return 1;
  }
  return 0;
}

// The names the tags command uses for TrackTags' text fields, in kTagFields order.
constexpr const char* kTagNames[] = {"title", "artist", "album", "genre", "comment"};
// Keeps the two tables the same length, so index i names the same field in both.
static_assert(std::size(kTagNames) == std::size(kTagFields));

// tags read FILE | tags write FILE key=value...
int RunTagsCommand(const std::vector<std::string>& args) {
  // read takes exactly FILE. write takes FILE plus at least one key=value. Anything else is a
  // usage error.
  const bool read = args.size() == 2 && args[0] == "read";
  const bool write = args.size() >= 3 && args[0] == "write";
  if (!read && !write) {
    std::fprintf(stderr, "usage: veldmix-tool tags read FILE | tags write FILE key=value...\n");
    return 2;
  }
  const std::wstring path = PathFromBytes(args[1]);
  TrackTags tags;
  // The tags are read in both modes, so a write starts from what ReadTags filled in and changes
  // only the keys given. The read's result is checked only for read.
  const bool opened = ReadTags(path, &tags);
  if (read) {
    if (!opened) {
      std::fprintf(stderr, "veldmix-tool tags: cannot read the tags of \"%s\"\n", args[1].c_str());
      return 1;
    }
    for (size_t i = 0; i < std::size(kTagFields); ++i)
      std::printf("%s=%s\n", kTagNames[i], WideToUtf8(tags.*kTagFields[i].field).c_str());
    std::printf("duration=%.3f\n", tags.duration);
    return 0;
  }
  // Each argument overwrites one field, so a repeated key keeps its last value. The text before
  // '=' must equal a name exactly, which means "Title=x" and "titles=x" are both rejected.
  for (size_t a = 2; a < args.size(); ++a) {
    const size_t eq = args[a].find('=');
    size_t i = 0;
    while (eq != std::string::npos && i < std::size(kTagNames) && args[a].compare(0, eq, kTagNames[i]) != 0) ++i;
    // A bad argument ends the command before WriteTags runs, so the file is left unchanged.
    if (eq == std::string::npos || i == std::size(kTagNames)) {
      std::fprintf(stderr, "veldmix-tool tags: \"%s\" is not title=, artist=, album=, genre= or comment=\n",
                   args[a].c_str());
      return 2;
    }
    // The value is everything after the first '=': "comment=a=b" stores "a=b", and "title=" stores
    // an empty title.
    tags.*kTagFields[i].field = Utf8ToWide(std::string_view(args[a]).substr(eq + 1));
  }
  UiText error;
  if (!WriteTags(path, tags, &error)) {
    std::fprintf(stderr, "veldmix-tool tags: %s\n", WideToUtf8(EnglishText(error)).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

const ToolCommand kMediaCommands[] = {
    {"decode", "FILE OUT.f32", "decode an audio file to raw stereo float32 LE", RunDecodeCommand},
    {"encode", "IN.wav OUT.mp3|OUT.flac", "copy a 16-bit stereo WAV as MP3 or FLAC", RunEncodeCommand},
    {"tags", "read FILE | write FILE k=v...", "print or change title, artist, album, genre, comment",
     RunTagsCommand},
};
// The count is derived from the array's size, so adding an entry needs no other change here.
const int kMediaCommandCount = static_cast<int>(sizeof kMediaCommands / sizeof kMediaCommands[0]);
