/*
 * Runs a network speed test on a detached thread against an HTTP server. It has a latency phase of
 * small GETs, then a download phase and an upload phase; in each transfer phase four worker
 * threads feed one atomic byte counter that the phase loop samples every 100 ms. Progress and
 * results live in a Shared record guarded by its own mutex. The module's `current` points to the
 * latest run, and the public functions take currentLock before that record's lock. Cancelling sets
 * an atomic flag that the requests and every phase loop check.
 */
#include "broadcast/speed_test.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/http_client.h"

namespace {

// Latency phase.
constexpr int kLatencyRequests = 6;          // the first is a warm-up
constexpr size_t kLatencyPieceBytes = 4096;
// Handed to the session as its total timeout, so a slow trickle still ends each latency request.
constexpr unsigned kLatencyRequestTotalMs = 10000;  // each, however it trickles
constexpr size_t kMaxLatencyBodyBytes = 65536;      // it asks for none; more is a broken server
// Six answered requests bring progress to 0.06, which is exactly where the download phase's
// progress starts.
constexpr float kLatencyProgressStep = 0.01f;
// Throughput phases.
constexpr int kTransferThreads = 4;
constexpr size_t kTransferPieceBytes = 65536;
constexpr size_t kUploadPayloadBytes = 4194304;  // 4 MiB per POST
// A fixed seed makes the upload payload the same pseudo-random bytes on every run.
constexpr uint32_t kUploadSeed = 12345;
constexpr unsigned kTickMs = 100;
// The measurement window opens at the first tick at or after 1 s; bytes counted before that are
// left out of the rate.
constexpr double kWindowStartSeconds = 1.0;      // the first second is warm-up
constexpr double kMinWindowSeconds = 0.05;
constexpr double kMaxPhaseSeconds = 8.0;
// A phase ends at 8 s, or earlier from 3 s on once the counter has reached the early-stop byte
// count for its direction.
constexpr double kEarlyStopSeconds = 3.0;
constexpr uint64_t kDownloadEarlyStopBytes = 419430400;  // 400 MiB
constexpr uint64_t kUploadEarlyStopBytes = 104857600;    // 100 MiB
// Download progress runs from 0.06 to 0.53 and upload from 0.53 to 1.0. For example, at 4 s into
// the download phase progress is 0.06 + 0.47 * 0.5 = 0.295.
constexpr float kDownloadProgressBase = 0.06f;
constexpr float kUploadProgressBase = 0.53f;
constexpr float kPhaseProgressSpan = 0.47f;
constexpr double kPhaseProgressPerSecond = 0.125;  // a full span in 8 s
constexpr double kBitsPerByte = 8.0;
constexpr double kBitsPerMegabit = 1e6;
constexpr double kMinMbps = 0.001;  // a line that moved anything at all
constexpr long kHttpOk = 200;

const char* const kUserAgent = "Veldmix/" VELDMIX_VERSION " (https://veldmix.app)";

// The lock order is currentLock first, then current->lock.
std::mutex currentLock;  // which run is current
std::shared_ptr<SpeedTest::Shared> current;
std::mutex serverLock;
// Set once at start-up: the environment variable's value when it is set and non-empty, otherwise
// the default server.
std::string server = [] {
  // The end-to-end tests point the running program at a loopback stand-in.
  const char* base = std::getenv(kSpeedServerVariable);
  return std::string(base && *base ? base : kSpeedTestDefaultServer);
}();

using SharedPtr = std::shared_ptr<SpeedTest::Shared>;

// How the server took the uploads that were sent whole: a refusal is no slow line.
struct UploadVerdict {
  std::atomic<long> refusedStatus{0};  // the last non-200 answer to a whole upload
  std::atomic<bool> dropped{false};    // the connection ended after a whole upload, unanswered
};

// Counts as running every phase numbered from kSpeedPhaseLatency up to kSpeedPhaseUpload.
bool Running(int32_t phase) { return phase >= kSpeedPhaseLatency && phase <= kSpeedPhaseUpload; }

void Fail(SpeedTest::Shared& s, const std::wstring& message) {
  std::lock_guard<std::mutex> guard(s.lock);
  s.phase = kSpeedPhaseFailed;
  s.message = message;
}

void SetPhase(SpeedTest::Shared& s, int32_t phase) {
  std::lock_guard<std::mutex> guard(s.lock);
  s.phase = phase;
}

// totalMs: the longest one request takes (0: the transfers, which their phase's stop ends).
HttpSessionOptions SessionOptions(unsigned totalMs = 0) {
  HttpSessionOptions options;
  options.userAgent = kUserAgent;
  options.totalTimeoutMs = totalMs;
  return options;
}

HttpRequest Request(const std::string& url, size_t pieceBytes) {
  HttpRequest request;
  request.url = url;
  request.bypassCache = true;
  request.pieceBytes = pieceBytes;
  return request;
}

// The latency phase. False when the run failed (the message is set).
bool MeasureLatency(SpeedTest::Shared& s, HttpSession& session, const std::string& base) {
  HttpRequest request = Request(base + kSpeedLatencyPath, kLatencyPieceBytes);
  request.stop = &s.cancel;
  size_t bodyBytes = 0;
  bool oversized = false;
  // Returning false aborts the transfer once more than 64 KiB has arrived; the flag is checked
  // after HttpSend returns.
  request.onBody = [&](long, const uint8_t*, size_t size) {
    bodyBytes += size;
    oversized = bodyBytes > kMaxLatencyBodyBytes;
    return !oversized;
  };
  std::vector<double> samples;
  double warmUpMs = 0.0;
  int answered = 0;
  HttpError lastError = HttpError::kNone;
  for (int i = 0; i < kLatencyRequests && !s.cancel.load(); ++i) {
    // The byte count is per request, so it restarts before each send.
    bodyBytes = 0;
    const HttpResponse r = HttpSend(session, request);
    if (oversized) {
      Fail(s, L"The speed test server's answer is far too long");
      return false;
    }
    // A transport error only ends the loop. It becomes a failure below only when no request was
    // answered at all.
    if (r.error != HttpError::kNone) {
      lastError = r.error;
      break;
    }
    if (r.status != kHttpOk) {
      Fail(s, L"The speed test server isn't answering properly (" + std::to_wstring(r.status) + L")");
      return false;
    }
    // The first answer is a warm-up: its time is kept only as a fallback.
    if (i == 0)
      warmUpMs = r.headersMs;
    else
      samples.push_back(r.headersMs);
    ++answered;
    std::lock_guard<std::mutex> guard(s.lock);
    s.progress = kLatencyProgressStep * static_cast<float>(answered);
  }
  // An aborted request (a cancel) is not reported here; the throughput phase's cancel check
  // reports it as stopped.
  if (answered == 0 && lastError != HttpError::kNone && lastError != HttpError::kAborted) {
    Fail(s, lastError == HttpError::kTimedOut
                ? L"The speed test server took too long to answer"
                : L"Couldn't reach the speed test server \u2014 is this computer online?");
    return false;
  }
  // The median of the timed samples. With five samples that is index 2; with four, index 2 is the
  // upper of the two middle values.
  std::sort(samples.begin(), samples.end());
  std::lock_guard<std::mutex> guard(s.lock);
  // With only the warm-up answered, its time is the one figure there is.
  s.latencyMs = samples.empty() ? warmUpMs : samples[samples.size() / 2];
  return true;
}

// Each worker opens its own session and repeats GETs until stop is set. An error or a non-200
// answer ends this worker quietly while the others go on.
void DownloadWorker(const std::string& base, std::atomic<uint64_t>& counter,
                    const std::atomic<bool>& stop) {
  HttpSessionPtr session = HttpOpenSession(SessionOptions());
  if (!session) return;
  HttpRequest request = Request(base + kSpeedDownloadPath, kTransferPieceBytes);
  request.stop = &stop;
  request.onBody = [&](long status, const uint8_t*, size_t size) {
    // A body from a non-200 answer is not counted, and returning false aborts that transfer.
    if (status != kHttpOk) return false;
    counter.fetch_add(size);
    return !stop.load();
  };
  while (!stop.load()) {
    const HttpResponse r = HttpSend(*session, request);
    if (r.error != HttpError::kNone || r.status != kHttpOk) return;
  }
}

void UploadWorker(const std::string& base, const std::vector<uint8_t>& payload,
                  std::atomic<uint64_t>& counter, const std::atomic<bool>& stop, UploadVerdict& verdict) {
  HttpSessionPtr session = HttpOpenSession(SessionOptions());
  if (!session) return;
  HttpRequest request = Request(base + kSpeedUploadPath, kTransferPieceBytes);
  request.post = true;
  request.headers.emplace_back("Content-Type: application/octet-stream");
  request.bodyBytes = payload.size();
  request.stop = &stop;
  request.onBody = [](long, const uint8_t*, size_t) { return true; };
  size_t offset = 0;
  // Bytes are counted as they are handed to the request, not when the server acknowledges them.
  // Once the whole payload is out, n is 0.
  request.bodySource = [&](uint8_t* buffer, size_t max) -> size_t {
    if (stop.load()) return kHttpAbortBody;
    const size_t n = std::min({max, kTransferPieceBytes, payload.size() - offset});
    std::copy_n(payload.data() + offset, n, buffer);
    offset += n;
    counter.fetch_add(n);
    return n;
  };
  while (!stop.load()) {
    // Every POST resends the payload from its start.
    offset = 0;
    const HttpResponse r = HttpSend(*session, request);
    if (r.error == HttpError::kNone && r.status == kHttpOk) continue;
    // When stop is set, a failed send is not held against the server.
    if (stop.load()) return;  // ended by us, not by the server
    // A non-200 answer records a refusal. A transport error after the whole payload was handed
    // over, other than an abort, counts as dropped. Any other error ends the worker silently.
    if (r.error == HttpError::kNone)
      verdict.refusedStatus.store(r.status);
    else if (offset == payload.size() && r.error != HttpError::kAborted)
      verdict.dropped.store(true);
    return;
  }
}

// One throughput phase; megabits per second, at least kMinMbps when anything moved, else 0.
double MeasureThroughput(SpeedTest::Shared& s, const std::string& base, bool upload, UploadVerdict& verdict) {
  std::vector<uint8_t> payload;
  if (upload) {
    payload.resize(kUploadPayloadBytes);
    std::mt19937 generator(kUploadSeed);
    for (uint8_t& byte : payload) byte = static_cast<uint8_t>(generator() & 0xFF);
  }
  std::atomic<uint64_t> counter{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < kTransferThreads; ++i) {
    if (upload)
      workers.emplace_back(UploadWorker, std::cref(base), std::cref(payload), std::ref(counter),
                           std::cref(stop), std::ref(verdict));
    else
      workers.emplace_back(DownloadWorker, std::cref(base), std::ref(counter), std::cref(stop));
  }
  const uint64_t earlyStopBytes = upload ? kUploadEarlyStopBytes : kDownloadEarlyStopBytes;
  const float progressBase = upload ? kUploadProgressBase : kDownloadProgressBase;
  const uint64_t startMs = MonotonicMs();
  bool windowOpen = false;
  double windowStart = 0.0;
  uint64_t windowBytes = 0;
  double rate = 0.0;
  // Each deadline is computed from startMs, so late wake-ups don't add up: tick n is due at start
  // + n * 100 ms.
  for (uint64_t tick = 1;; ++tick) {
    const uint64_t due = startMs + tick * kTickMs;
    const uint64_t now = MonotonicMs();
    if (due > now) SleepMs(static_cast<unsigned>(due - now));
    const double elapsed = static_cast<double>(MonotonicMs() - startMs) / 1000.0;
    const uint64_t bytes = counter.load();
    if (!windowOpen && elapsed >= kWindowStartSeconds) {
      windowOpen = true;
      windowStart = elapsed;
      windowBytes = bytes;
    }
    const double span = windowOpen ? elapsed - windowStart : elapsed;
    // The guard avoids dividing by a tiny span; until it passes, the previous rate stands. For
    // example, a window opened at 1.0 s with 10,000,000 bytes that reaches 22,500,000 bytes at 2.0
    // s gives 12,500,000 * 8 / 1.0 / 1e6 = 100 Mbps.
    if (span > kMinWindowSeconds)
      rate = static_cast<double>(bytes - (windowOpen ? windowBytes : 0)) * kBitsPerByte / span /
             kBitsPerMegabit;
    {
      std::lock_guard<std::mutex> guard(s.lock);
      (upload ? s.uploadMbps : s.downloadMbps) = rate;
      s.progress = progressBase +
                   kPhaseProgressSpan *
                       static_cast<float>(std::min(elapsed * kPhaseProgressPerSecond, 1.0));
    }
    // A refused upload ends the phase: what follows it would measure nothing the server took.
    if (s.cancel.load() || elapsed >= kMaxPhaseSeconds ||
        (elapsed >= kEarlyStopSeconds && bytes >= earlyStopBytes) || verdict.refusedStatus.load() != 0 ||
        verdict.dropped.load())
      break;
  }
  // The workers see stop through their requests' stop pointers and body callbacks; joining them
  // before returning keeps the counter, payload and verdict alive while they run.
  stop.store(true);
  for (std::thread& worker : workers) worker.join();
  // Floored at 0.001 when any byte moved, so 0 means only that nothing did.
  return counter.load() > 0 ? std::max(kMinMbps, rate) : 0.0;
}

// Runs the throughput phase; false when the run ended (its message is set).
bool RunThroughputPhase(SpeedTest::Shared& s, const std::string& base, bool upload) {
  if (s.cancel.load()) {
    Fail(s, L"Stopped before it finished");
    return false;
  }
  SetPhase(s, upload ? kSpeedPhaseUpload : kSpeedPhaseDownload);
  UploadVerdict verdict;
  const double mbps = MeasureThroughput(s, base, upload, verdict);
  {
    std::lock_guard<std::mutex> guard(s.lock);
    (upload ? s.uploadMbps : s.downloadMbps) = mbps;
  }
  // A cancel is not failed here: the next phase's check or Worker's final check reports it as
  // stopped.
  if (s.cancel.load()) return true;
  if (const long status = verdict.refusedStatus.load(); status != 0) {
    Fail(s, L"The server refused the upload: HTTP " + std::to_wstring(status));
    return false;
  }
  if (verdict.dropped.load()) {
    Fail(s, L"The server dropped the connection after the upload without answering");
    return false;
  }
  // Zero here means no byte was counted in the phase.
  if (mbps == 0.0) {
    Fail(s, upload ? L"The upload test didn't get through" : L"The download test didn't get through");
    return false;
  }
  return true;
}

void Worker(SharedPtr shared, std::string base) {
  SpeedTest::Shared& s = *shared;
  // The 10 s cap on each request applies only to the latency requests; the transfer sessions have
  // none.
  HttpSessionPtr session = HttpOpenSession(SessionOptions(kLatencyRequestTotalMs));
  if (!session) {
    Fail(s, L"Couldn't start the speed test");
    return;
  }
  if (!MeasureLatency(s, *session, base)) return;
  session.reset();  // the transfer threads open their own connections
  if (!RunThroughputPhase(s, base, false)) return;
  if (!RunThroughputPhase(s, base, true)) return;
  if (s.cancel.load()) {
    Fail(s, L"Stopped before it finished");
    return;
  }
  std::lock_guard<std::mutex> guard(s.lock);
  s.phase = kSpeedPhaseDone;
  s.progress = 1.0f;
  // The finish time in seconds since the epoch, from std::time.
  s.finishedAt = static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

namespace SpeedTest {

// Does nothing while the current run is running. Otherwise it replaces the record; an older run's
// worker keeps its own shared_ptr to the old record.
void Start() {
  std::lock_guard<std::mutex> guard(currentLock);
  if (current) {
    std::lock_guard<std::mutex> inner(current->lock);
    if (Running(current->phase)) return;
  }
  auto shared = std::make_shared<Shared>();
  shared->phase = kSpeedPhaseLatency;
  current = shared;
  // The server is read once here, so a later SetServer only affects the next run.
  std::thread(Worker, shared, Server()).detach();
}

// The worker notices the flag at its next check, not at once.
void Cancel() {
  std::lock_guard<std::mutex> guard(currentLock);
  if (current) current->cancel.store(true);
}

bool IsRunning() {
  std::lock_guard<std::mutex> guard(currentLock);
  if (!current) return false;
  std::lock_guard<std::mutex> inner(current->lock);
  return Running(current->phase);
}

// With no run yet, this returns a default-constructed result.
SpeedTestResult Snapshot() {
  SpeedTestResult r;
  std::lock_guard<std::mutex> guard(currentLock);
  if (!current) return r;
  std::lock_guard<std::mutex> inner(current->lock);
  r.phase = current->phase;
  r.progress = current->progress;
  r.latencyMs = current->latencyMs;
  r.downloadMbps = current->downloadMbps;
  r.uploadMbps = current->uploadMbps;
  r.message = current->message;
  r.finishedAt = current->finishedAt;
  return r;
}

// Installs the given result as the current record and cancels any run in progress. That run's
// worker goes on writing into its old record, which Snapshot no longer reads.
void SetResult(const SpeedTestResult& result) {
  auto shared = std::make_shared<Shared>();
  shared->phase = result.phase;
  shared->progress = result.progress;
  shared->latencyMs = result.latencyMs;
  shared->downloadMbps = result.downloadMbps;
  shared->uploadMbps = result.uploadMbps;
  shared->message = result.message;
  shared->finishedAt = result.finishedAt;
  std::lock_guard<std::mutex> guard(currentLock);
  if (current) current->cancel.store(true);
  current = shared;
}

// Strips every trailing slash: a base ending in two slashes loses both, and one made only of
// slashes becomes empty.
void SetServer(const std::string& baseUrl) {
  std::string trimmed = baseUrl;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  std::lock_guard<std::mutex> guard(serverLock);
  server = trimmed;
}

std::string Server() {
  std::lock_guard<std::mutex> guard(serverLock);
  return server;
}

}  // namespace SpeedTest
