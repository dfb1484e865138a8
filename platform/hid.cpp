/*
 * Lists hidraw controllers through udev and reads each one's report descriptor for its top-level
 * usage and input report length. It then runs one blocking reader thread per opened device, which
 * passes each changed input report to a sink. All readers share one eventfd: StopHidReaders
 * signals it, joins every reader and closes the descriptors, and OpenHidReaders calls it first, so
 * one set of readers runs at a time. A separate watcher thread, held in a GlobalThread, rescans
 * the device list once a second and calls a callback when the set of paths changes.
 */
#include "platform/hid.h"
#include "platform/global_thread.h"
#include "platform/thread_priority.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

// One opened device: its descriptor, which StopHidReaders closes only after joining the thread
// that runs ReadLoop on it.
struct Reader {
  int fd = -1;
  std::thread thread;
};

// The readers of the last OpenHidReaders call; StopHidReaders empties it.
std::vector<std::unique_ptr<Reader>> Readers;
// The eventfd shared by every reader. Nobody reads its counter, so after one write it stays
// readable and wakes every reader's poll, not just one.
int StopFd = -1;

std::mutex WatchLock;
std::condition_variable WatchWake;
bool WatchStop = false;
// Defined after WatchLock, WatchWake and WatchStop, which StopHidWatch uses when this object's
// destructor calls it at exit.
GlobalThread Watcher("HID watch", StopHidWatch);
constexpr auto kWatchInterval = std::chrono::seconds(1);

std::set<std::string> PresentPaths() {
  std::set<std::string> paths;
  for (const HidDeviceInfo& info : ListHidDevices()) paths.insert(info.path);
  return paths;
}

// Widens each byte to one wchar_t, so a multibyte UTF-8 character becomes several characters; null
// gives an empty string.
std::wstring Wide(const char* text) {
  std::wstring out;
  if (!text) return out;
  // Sysfs strings are UTF-8; controllers' names are ASCII in practice, the rest passes byte-wise.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) out.push_back(*c);
  return out;
}

// Reads to end of file or to the first error; a missing file gives an empty vector, which the
// descriptor parser turns into all-zero facts.
std::vector<uint8_t> ReadBinaryFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  uint8_t chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
  close(fd);
  return bytes;
}

// HID_ID is "bus:vendor:product" in hex.
void ParseHidId(const char* id, uint16_t& vendor, uint16_t& product) {
  unsigned bus = 0, v = 0, p = 0;
  // Vendor and product are written only when all three hex fields parse; otherwise they keep their
  // values. For example, "0003:0000046D:0000C21D" gives vendor 0x046D and product 0xC21D.
  if (id && sscanf(id, "%x:%x:%x", &bus, &v, &p) == 3) vendor = static_cast<uint16_t>(v), product = static_cast<uint16_t>(p);
}

void ReadLoop(int fd, int stopFd, uint32_t device, uint32_t length, bool numbered, HidReportSink sink) {
  // For example, a declared length of 0 (no descriptor read) still gives a 66-byte buffer.
  const uint32_t size = std::max<uint32_t>(length, 2) + 64;  // room for a report longer than declared
  std::vector<uint8_t> buffer(size), previous;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    // An error or hangup still lets pending data be read first; the loop ends only when no input
    // remains.
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) return;
    // Unnumbered reports are read at offset 1 so that byte 0 can hold report id 0; every report
    // the sink gets starts with its id byte.
    const uint32_t at = numbered ? 0 : 1;
    const ssize_t got = read(fd, buffer.data() + at, buffer.size() - at);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;  // unplugged or failed: this device is done until the next rescan
    }
    if (got == 0) continue;
    buffer[0] = numbered ? buffer[0] : 0;
    std::vector<uint8_t> report(buffer.begin(), buffer.begin() + at + got);
    // Only changes reach the sink. The first report always passes, because previous starts empty
    // and a report has at least one byte.
    if (report == previous) continue;
    previous = report;
    sink(device, std::move(report));
  }
}

}  // namespace

// Walks the short items, keeping the global Report Size, Count and ID, and sums the input bits per
// report id. The usage page and usage come from the first depth-0 Collection seen while
// facts.usagePage is still 0.
HidDescriptorFacts ParseHidReportDescriptor(const std::vector<uint8_t>& d) {
  HidDescriptorFacts facts;
  std::map<uint32_t, uint32_t> inputBits;  // per report id
  uint32_t reportSize = 0, reportCount = 0, reportId = 0, usagePage = 0, usage = 0;
  int depth = 0;
  for (size_t i = 0; i < d.size();) {
    const uint8_t prefix = d[i];
    if (prefix == 0xFE) {  // long item: skip it
      // A long item is prefix, data-size byte, tag byte, then data; break when the size or tag
      // byte is missing.
      if (i + 2 >= d.size()) break;
      i += 3 + d[i + 1];
      continue;
    }
    const uint32_t sizes[4] = {0, 1, 2, 4};
    // The low two prefix bits encode the data size, with 3 meaning 4 bytes.
    const uint32_t n = sizes[prefix & 3];
    if (i + 1 + n > d.size()) break;
    uint32_t data = 0;
    for (uint32_t b = 0; b < n; ++b) data |= static_cast<uint32_t>(d[i + 1 + b]) << (8 * b);
    switch (prefix & 0xFC) {
      case 0x04: usagePage = data; break;                  // Usage Page
      case 0x08: usage = data & 0xFFFF; break;             // Usage (local)
      case 0x74: reportSize = data; break;                 // Report Size
      case 0x94: reportCount = data; break;                // Report Count
      case 0x84: reportId = data, facts.numberedReports = true; break;  // Report ID
      case 0x80: inputBits[reportId] += reportSize * reportCount; break;  // Input
      case 0xA0:                                           // Collection
        if (depth == 0 && facts.usagePage == 0) facts.usagePage = usagePage, facts.usage = usage;
        ++depth;
        break;
      case 0xC0: depth = std::max(0, depth - 1); break;    // End Collection
      default: break;
    }
    // This runs after the switch, so a Collection reads its Usage before the main item clears it.
    if ((prefix & 0x0C) == 0x00) usage = 0;  // local items end with each main item
    i += 1 + n;
  }
  uint32_t largest = 0;
  for (const auto& [id, bits] : inputBits) largest = std::max(largest, (bits + 7) / 8);
  // One byte is added for the id byte that ReadLoop puts in front. For example, Report Size 8 and
  // Count 8 give 64 bits, 8 bytes, length 9; 12 bits round up to 2 bytes.
  facts.inputReportLength = largest == 0 ? 0 : largest + 1;
  return facts;
}

std::vector<HidDeviceInfo> ListHidDevices() {
  std::vector<HidDeviceInfo> out;
  udev* context = udev_new();
  if (!context) return out;
  udev_enumerate* list = udev_enumerate_new(context);
  udev_enumerate_add_match_subsystem(list, "hidraw");
  udev_enumerate_scan_devices(list);
  for (udev_list_entry* e = udev_enumerate_get_list_entry(list); e; e = udev_list_entry_get_next(e)) {
    udev_device* raw = udev_device_new_from_syspath(context, udev_list_entry_get_name(e));
    if (!raw) continue;
    // Nodes without a hid parent or a device node are skipped.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(raw, "hid", nullptr);
    const char* node = udev_device_get_devnode(raw);
    if (hid && node) {
      HidDeviceInfo info;
      info.path = node;
      ParseHidId(udev_device_get_property_value(hid, "HID_ID"), info.vendorId, info.productId);
      // Only USB-attached devices have these strings; other buses fall back to HID_NAME.
      if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(raw, "usb", "usb_device")) {
        info.manufacturer = Wide(udev_device_get_sysattr_value(usb, "manufacturer"));
        info.product = Wide(udev_device_get_sysattr_value(usb, "product"));
      }
      if (info.product.empty() && info.manufacturer.empty()) info.product = Wide(udev_device_get_property_value(hid, "HID_NAME"));
      info.name = !info.product.empty() ? info.product : !info.manufacturer.empty() ? info.manufacturer : L"HID controller";
      const HidDescriptorFacts facts =
          ParseHidReportDescriptor(ReadBinaryFile(std::string(udev_device_get_syspath(hid)) + "/report_descriptor"));
      info.usagePage = facts.usagePage, info.usage = facts.usage;
      info.inputReportLength = facts.inputReportLength;
      info.numberedReports = facts.numberedReports;
      out.push_back(std::move(info));
    }
    // The parents found above belong to raw in libudev and are released with it.
    udev_device_unref(raw);
  }
  udev_enumerate_unref(list);
  udev_unref(context);
  return out;
}

// Returns the devices actually opened. The index a reader passes to the sink is its position in
// the returned vector, not in devices.
std::vector<HidDeviceInfo> OpenHidReaders(const std::vector<HidDeviceInfo>& devices, HidReportSink sink) {
  StopHidReaders();
  std::vector<HidDeviceInfo> opened;
  StopFd = eventfd(0, EFD_CLOEXEC);
  // Without the eventfd, no reader is started and the result is empty.
  if (StopFd < 0) return opened;
  for (const HidDeviceInfo& info : devices) {
    // Read-write is tried first, then read-only; only reads happen here.
    int fd = open(info.path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fd = open(info.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    auto reader = std::make_unique<Reader>();
    reader->fd = fd;
    reader->thread = std::thread(ReadLoop, fd, StopFd, static_cast<uint32_t>(opened.size()),
                                 info.inputReportLength, info.numberedReports, sink);
    Readers.push_back(std::move(reader));
    opened.push_back(info);
  }
  return opened;
}

// Can be called when nothing is open. Each thread is joined before its descriptor is closed, so no
// reader polls a closed fd.
void StopHidReaders() {
  if (StopFd >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = write(StopFd, &one, sizeof one);
  }
  for (auto& reader : Readers) {
    if (reader->thread.joinable()) reader->thread.join();
    close(reader->fd);
  }
  Readers.clear();
  if (StopFd >= 0) close(StopFd);
  StopFd = -1;
}

// Stops any previous watcher, then clears the flag under the lock so the new thread does not see a
// stale stop.
void StartHidWatch(void (*changed)()) {
  StopHidWatch();
  {
    std::lock_guard<std::mutex> lock(WatchLock);
    WatchStop = false;
  }
  Watcher.Start([changed] {
    NameThisThread("vm-hid-watch");
    // The first snapshot comes before the first wait, so devices present at start never trigger
    // changed.
    std::set<std::string> last = PresentPaths();
    std::unique_lock<std::mutex> lock(WatchLock);
    // With the predicate, wait_for returns true once WatchStop is set, which ends the loop. The
    // lock is released around the scan and the callback so StopHidWatch is not held up by either.
    while (!WatchWake.wait_for(lock, kWatchInterval, [] { return WatchStop; })) {
      lock.unlock();
      std::set<std::string> now = PresentPaths();
      if (now != last) {
        last = std::move(now);
        changed();
      }
      lock.lock();
    }
  });
}

void StopHidWatch() {
  {
    std::lock_guard<std::mutex> lock(WatchLock);
    // Set under the lock so the waiting predicate cannot miss it between its check and its sleep.
    WatchStop = true;
  }
  WatchWake.notify_all();
  if (Watcher.joinable()) Watcher.join();
}
