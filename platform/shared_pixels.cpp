#include "platform/shared_pixels.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <mutex>

namespace {

// The window's frame, the frame being replaced during a resize and offscreen copies at the same
// size: more than this falls back to ordinary memory.
constexpr int kMaxSharedBlocks = 4;
constexpr int kOwnerOnly = 0600;

struct SharedBlock {
  void* at = nullptr;
  int segment = -1;
  size_t bytes = 0;
};

std::mutex g_sharedLock;
SharedBlock g_sharedBlocks[kMaxSharedBlocks];
int g_sharedWidth = 0, g_sharedHeight = 0;

}  // namespace

void ShareImagesOfSize(int width, int height) {
  std::lock_guard<std::mutex> lock(g_sharedLock);
  g_sharedWidth = width > 0 && height > 0 ? width : 0;
  g_sharedHeight = width > 0 && height > 0 ? height : 0;
}

bool SharedImageSize(int width, int height) {
  std::lock_guard<std::mutex> lock(g_sharedLock);
  return g_sharedWidth > 0 && width == g_sharedWidth && height == g_sharedHeight;
}

void* AllocateSharedPixels(size_t bytes) {
  if (bytes == 0) return nullptr;
  std::lock_guard<std::mutex> lock(g_sharedLock);
  SharedBlock* free = nullptr;
  for (SharedBlock& b : g_sharedBlocks)
    if (!b.at) free = &b;
  if (!free) return nullptr;
  const int segment = shmget(IPC_PRIVATE, bytes, IPC_CREAT | kOwnerOnly);
  if (segment < 0) return nullptr;
  void* at = shmat(segment, nullptr, 0);
  // Linux lets the server attach a segment marked for removal; marked now, none outlives us.
  shmctl(segment, IPC_RMID, nullptr);
  if (at == reinterpret_cast<void*>(-1)) return nullptr;
  *free = SharedBlock{at, segment, bytes};
  return at;
}

void FreeSharedPixels(void* pixels) {
  if (!pixels) return;
  std::lock_guard<std::mutex> lock(g_sharedLock);
  for (SharedBlock& b : g_sharedBlocks) {
    if (b.at != pixels) continue;
    shmdt(b.at);
    b = SharedBlock{};
    return;
  }
}

int SharedPixelsSegment(const void* pixels, size_t* bytes) {
  std::lock_guard<std::mutex> lock(g_sharedLock);
  for (const SharedBlock& b : g_sharedBlocks) {
    if (!pixels || b.at != pixels) continue;
    if (bytes) *bytes = b.bytes;
    return b.segment;
  }
  return -1;
}
