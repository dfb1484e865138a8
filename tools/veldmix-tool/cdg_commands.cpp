/*
 * Two CD+G subcommands, each a row of kCdgCommands. cdg reads a file into memory, hands it to a
 * CdgDecoder, plays it to the given time, copies the rendered picture into a DrawSurface and
 * writes that surface as a PNG. test-cdg writes MakeTestCdg's packets to a file. Both print a
 * packet count and return 2 for bad arguments, 1 for a failure and 0 on success.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/text_parse.h"
#include "karaoke/cdg.h"
#include "platform/draw_surface.h"
#include "platform/files.h"
#include "platform/text.h"
#include "selftest/test_cdg.h"
#include "tools/veldmix-tool/commands.h"

namespace {

// cdg FILE SECONDS OUT.png: the CD+G picture at the playback position, 300 x 216 with its border.
int RunCdg(const std::vector<std::string>& args) {
  double seconds = 0.0;
  bool secondsOk = false;
  if (args.size() == 3) {
    // Any count other than three arguments, or a time ParseNumber rejects, falls through to the
    // usage message with exit 2.
    secondsOk = ParseNumber(args[1], &seconds, 0.0);
  }
  if (!secondsOk) {
    std::fprintf(stderr, "usage: veldmix-tool cdg FILE SECONDS OUT.png\n");
    return 2;
  }
  const std::wstring path = PathFromBytes(args[0]);
  const long long size = FileSize(path);
  // The size is checked before reading so that an oversized file gets its own message; ReadBytes
  // is given the same limit.
  if (size > static_cast<long long>(kMaxCdgFileBytes)) {
    std::fprintf(stderr, "veldmix-tool cdg: \"%s\" is larger than %zu MiB — not a CD+G file\n", args[0].c_str(),
                 kMaxCdgFileBytes >> 20);
    return 1;
  }
  std::string bytes;
  if (ReadBytes(path, &bytes, kMaxCdgFileBytes) != ReadStatus::Ok) {
    std::fprintf(stderr, "veldmix-tool cdg: couldn't read \"%s\"\n", args[0].c_str());
    return 1;
  }
  // A file shorter than one packet is refused here rather than decoded as nothing.
  if (bytes.size() < kCdgPacketBytes) {
    std::fprintf(stderr, "veldmix-tool cdg: \"%s\" holds no whole CD+G packet\n", args[0].c_str());
    return 1;
  }
  auto data = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
  auto decoder = std::make_unique<CdgDecoder>();
  CdgLoad(*decoder, data);
  CdgPlayTo(*decoder, seconds);
  const std::vector<uint32_t>& picture = CdgRender(*decoder);

  const std::unique_ptr<DrawSurface> surface = DrawSurface::Create(kCdgWidth, kCdgHeight, 1.0f);
  if (!surface) {
    std::fprintf(stderr, "veldmix-tool cdg: couldn't make a %dx%d image\n", kCdgWidth, kCdgHeight);
    return 1;
  }
  // Every pixel is opaque, so the straight colours are also the premultiplied ones.
  const PixelView view = surface->Pixels();
  // The copy goes row by row because the surface's row stride may differ from kCdgWidth, while the
  // decoder's picture is packed at kCdgWidth pixels per row.
  for (int y = 0; y < kCdgHeight; ++y)
    for (int x = 0; x < kCdgWidth; ++x)
      view.pixels[static_cast<size_t>(y) * view.stride + x] = picture[static_cast<size_t>(y) * kCdgWidth + x];
  surface->MarkDirty(0, 0, kCdgWidth, kCdgHeight);
  std::wstring error;
  if (!surface->WritePng(PathFromBytes(args[2]), &error)) {
    return SayNotWritten("cdg", PathFromBytes(args[2]), error);
  }
  // The decoder's played count is what the packets line reports.
  std::printf("packets: %llu\n", static_cast<unsigned long long>(decoder->played));
  return 0;
}

// test-cdg OUT.cdg: the karaoke self-test's CD+G graphics as a file.
int RunTestCdg(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: veldmix-tool test-cdg OUT.cdg\n");
    return 2;
  }
  const std::shared_ptr<const std::vector<uint8_t>> data = MakeTestCdg();
  std::wstring error;
  if (!WriteBytesAtomic(PathFromBytes(args[0]),
                        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), &error,
                        SpecialTarget::WriteInPlace)) {
    return SayNotWritten("test-cdg", PathFromBytes(args[0]), error);
  }
  // Integer division counts whole packets only, so a trailing partial packet is not counted.
  std::printf("packets: %zu\n", data->size() / kCdgPacketBytes);
  return 0;
}

}  // namespace

const ToolCommand kCdgCommands[] = {
    {"test-cdg", "OUT.cdg", "the karaoke self-test's CD+G graphics, as a file", RunTestCdg},
    {"cdg", "FILE SECONDS OUT.png", "the CD+G picture at a playback position, as a PNG", RunCdg},
};
// The element count comes from a sizeof division, which gives 2 for this table.
const int kCdgCommandCount = static_cast<int>(sizeof kCdgCommands / sizeof kCdgCommands[0]);
