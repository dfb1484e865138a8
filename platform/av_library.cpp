// FFmpeg's libraries opened by their sonames (the major versions the headers were compiled
// against) and their functions looked up once.
#include "platform/av_library.h"

#include <cerrno>
#include <mutex>
#include <string>

extern "C" {
#include <libavdevice/version_major.h>
}

#include "platform/shared_library.h"

namespace {

enum AvLibraryIndex { avutil,
                      avcodec,
                      avformat,
                      swresample,
                      swscale,
                      kAvLibraryCount };

// In load order: each after the ones it needs.
constexpr const char* kSonames[kAvLibraryCount] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
};

void FillWithStandIns(AvLibrary* table) {
#define VELDMIX_AV_ENTRY(library, name) UseStandIn<AVERROR(ENOSYS)>(table->name);
  VELDMIX_AV_FUNCTIONS(VELDMIX_AV_ENTRY)
#undef VELDMIX_AV_ENTRY
}

// Opens every library and looks up every function; the first failure is the error.
std::wstring Load(AvLibrary* table) {
  std::wstring error;
  void* handles[kAvLibraryCount] = {};
  for (int i = 0; i < kAvLibraryCount; ++i)
    if (!(handles[i] = OpenSharedLibrary(kSonames[i], &error))) return error;
#define VELDMIX_AV_ENTRY(library, name) \
  if (!FindSharedFunction(handles[library], kSonames[library], #name, &table->name, &error)) return error;
  VELDMIX_AV_FUNCTIONS(VELDMIX_AV_ENTRY)
#undef VELDMIX_AV_ENTRY
  return {};
}

const LoadedLibrary<AvLibrary>& Libraries() { return LoadLibraryOnce<AvLibrary>(Load, FillWithStandIns); }

}  // namespace

const AvLibrary& Av() { return Libraries().table; }

bool AvLoaded(std::wstring* error) {
  const LoadedLibrary<AvLibrary>& loaded = Libraries();
  if (!loaded.error.empty() && error) *error = loaded.error;
  return loaded.error.empty();
}

void AvRegisterDevices() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!AvLoaded(nullptr)) return;
    constexpr const char* kSoname = "libavdevice.so." AV_STRINGIFY(LIBAVDEVICE_VERSION_MAJOR);
    std::wstring error;
    void (*registerAll)() = nullptr;
    void* library = OpenSharedLibrary(kSoname, &error);
    if (library && FindSharedFunction(library, kSoname, "avdevice_register_all", &registerAll, &error)) registerAll();
  });
}
