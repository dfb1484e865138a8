// FFmpeg's libraries opened by their sonames (the major versions the headers were compiled
// against) and their functions looked up once.
#include "platform/av_library.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <type_traits>

#include <dlfcn.h>

extern "C" {
#include <libavdevice/version_major.h>
}

#include "platform/text.h"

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

// What a function does when its library did not load: fails the way the real one fails.
template <typename R, typename... A>
R Missing(A...) {
  if constexpr (std::is_void_v<R>) return;
  else if constexpr (std::is_same_v<R, const char*>) return "";
  else if constexpr (std::is_pointer_v<R>) return nullptr;
  else {
    static_assert(std::is_integral_v<R>, "a stand-in for this return type is needed");
    return static_cast<R>(AVERROR(ENOSYS));
  }
}

// Deduced from the entry (not named from the function's type, whose attributes a template
// argument would drop with a warning).
template <typename R, typename... A>
void StandIn(R (*&entry)(A...)) {
  entry = &Missing<R, A...>;
}

struct Loaded {
  AvLibrary table{};
  std::wstring error;
};

void FillWithStandIns(AvLibrary* table) {
#define VELDMIX_AV_ENTRY(library, name) StandIn(table->name);
  VELDMIX_AV_FUNCTIONS(VELDMIX_AV_ENTRY)
#undef VELDMIX_AV_ENTRY
}

// Opens every library and looks up every function; the first failure is the error.
std::wstring Load(AvLibrary* table) {
  void* handles[kAvLibraryCount] = {};
  for (int i = 0; i < kAvLibraryCount; ++i) {
    handles[i] = dlopen(kSonames[i], RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) {
      const char* why = dlerror();
      return Utf8ToWide(std::string(kSonames[i]) + " could not be loaded" + (why ? std::string(": ") + why : ""));
    }
  }
#define VELDMIX_AV_ENTRY(library, name)                                              \
  table->name = reinterpret_cast<decltype(&::name)>(dlsym(handles[library], #name)); \
  if (!table->name) return Utf8ToWide(std::string(kSonames[library]) + " has no function " #name);
  VELDMIX_AV_FUNCTIONS(VELDMIX_AV_ENTRY)
#undef VELDMIX_AV_ENTRY
  return {};
}

const Loaded& Libraries() {
  static Loaded loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    loaded.error = Load(&loaded.table);
    // All or nothing: a half-loaded set would mix real objects with stand-ins' failures.
    if (!loaded.error.empty()) FillWithStandIns(&loaded.table);
  });
  return loaded;
}

}  // namespace

const AvLibrary& Av() { return Libraries().table; }

bool AvLoaded(std::wstring* error) {
  const Loaded& loaded = Libraries();
  if (!loaded.error.empty() && error) *error = loaded.error;
  return loaded.error.empty();
}

void AvRegisterDevices() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!AvLoaded(nullptr)) return;
    void* library = dlopen("libavdevice.so." AV_STRINGIFY(LIBAVDEVICE_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    auto registerAll = library ? reinterpret_cast<void (*)()>(dlsym(library, "avdevice_register_all")) : nullptr;
    if (registerAll) registerAll();
  });
}
