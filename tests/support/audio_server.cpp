/*
 * Connects tests to a sound server. It uses the one PULSE_SERVER names, or else starts a private
 * one through a helper script, imports the export lines that script prints, and stops that server
 * at exit. TestSink adds and removes named sinks through the same script. TonePlayer writes a sine
 * to a temporary file and plays it with pacat, and MonitorRecording runs parec into a temporary
 * file and reads it back as interleaved floats; both start their children with Spawn and end them
 * with Reap. The free functions then measure recorded samples: one channel, the sounding part,
 * RMS, the amplitude at one frequency and the pitch from zero crossings.
 */
#include "support/audio_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/text.h"
#include "support/wav_probe.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kToneSeconds = 60;
// Limit in ms for both waits on parec: its first bytes in the constructor and its catch-up in
// Stop.
constexpr int kRecorderStartMs = 3000;

std::string ScriptPath() { return std::string(VELDMIX_SOURCE_DIR) + "/scripts/test_audio_server.sh"; }

// Holds a folder only once this process started its own server, so StopOwnServer leaves a server
// named by PULSE_SERVER alone.
std::string gOwnServerDir;

void StopOwnServer() {
  if (!gOwnServerDir.empty()) RunCommand(ShellQuote(ScriptPath()) + " stop " + ShellQuote(gOwnServerDir) + " 2>&1");
}

// A zero exit status from pactl info is taken as the server answering.
bool ServerAnswers() {
  int status = -1;
  RunCommand("pactl info >/dev/null 2>&1", &status);
  return status == 0;
}

// Starts a child with stdout to `out` (or /dev/null); its pid, -1 on failure.
int Spawn(const std::vector<std::string>& argv, const std::string& out) {
  const pid_t pid = fork();
  // The parent gets the child's pid, or -1 when fork failed; everything below runs only in the
  // child.
  if (pid != 0) return pid;
  const int fd = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // When the output file cannot be opened, the child keeps the parent's stdout.
  if (fd >= 0) dup2(fd, 1);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp failed; _exit skips atexit handlers, so a failed child never runs
  // StopOwnServer and stops the parent's server.
  _exit(127);
}

void Reap(int pid) {
  // Skips 0 and -1 (a failed Spawn, or a recorder already stopped), since kill with those pids
  // would signal a whole process group or every process.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

long FileSize(const std::string& path) {
  struct stat st {};
  // -1 before the child has created the file.
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::string TempPath(const std::string& stem) {
  static std::atomic<int> counter{0};
  // The pid keeps names apart between test processes, and the counter keeps them apart between
  // objects in one process.
  return "/tmp/veldmix-" + stem + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

bool EnsureAudioServer(std::string* why) {
  // A folder is made only when none is set; it is exported so the script and later calls share it.
  if (std::getenv("VELDMIX_AUDIO_DIR") == nullptr) {
    char dir[] = "/tmp/veldmix-pulse-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
      *why = "no temporary folder";
      return false;
    }
    setenv("VELDMIX_AUDIO_DIR", dir, 1);
  }
  const char* server = std::getenv("PULSE_SERVER");
  // An empty PULSE_SERVER counts as unset.
  if (server != nullptr && *server != '\0') {
    if (ServerAnswers()) return true;
    *why = std::string("the sound server at ") + server + " does not answer";
    return false;
  }
  int status = -1;
  const std::string dir = std::getenv("VELDMIX_AUDIO_DIR");
  // The server goes with this process even when the process is killed.
  const std::string out = RunCommand("VELDMIX_AUDIO_OWNER=" + std::to_string(getpid()) + " " + ShellQuote(ScriptPath()) +
                                         " start " + ShellQuote(dir) + " 2>&1",
                                     &status);
  if (status != 0) {
    *why = "the test sound server did not start: " + out;
    return false;
  }
  // Lines of the form: export NAME='value'
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    // Needs the export prefix and at least two characters after '=' for the quotes. For the line
    // export A='b': eq is 8, the name is substr(7, 1) = A, and the value is substr(10, 12 - 8 - 3
    // = 1) = b.
    if (line.rfind("export ", 0) != 0 || eq == std::string::npos || line.size() < eq + 3) continue;
    setenv(line.substr(7, eq - 7).c_str(), line.substr(eq + 2, line.size() - eq - 3).c_str(), 1);
  }
  // Set only after a successful start, so the exit handler stops only a server this process
  // started.
  gOwnServerDir = dir;
  std::atexit(StopOwnServer);
  if (ServerAnswers()) return true;
  *why = "the test sound server does not answer";
  return false;
}

TestSink::TestSink(const std::string& tag, int channels, int rate, const std::string& format,
                   const std::string& description) {
  static std::atomic<int> counter{0};
  // The pid and the counter keep sink names unique across processes and within one process.
  name_ = "vt_" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  int status = -1;
  RunCommand(ShellQuote(ScriptPath()) + " add-sink " + name_ + " " + std::to_string(channels) + " " +
                 std::to_string(rate) + " " + format + " " + ShellQuote(description.empty() ? name_ : description) +
                 " >/dev/null 2>&1",
             &status);
  // When the script failed, ok_ stays false and Remove and the destructor do nothing.
  ok_ = status == 0;
}

TestSink::~TestSink() { Remove(); }

void TestSink::Remove() {
  if (!ok_) return;
  RunCommand(ShellQuote(ScriptPath()) + " remove-sink " + name_ + " >/dev/null 2>&1");
  // Cleared so the destructor does not unload the sink a second time.
  ok_ = false;
}

std::wstring TestSink::wname() const { return Utf8ToWide(name_); }

// Sizes the catch-up wait in Stop: 2 channels at 48000 Hz of 4-byte floats give 384000 bytes per
// second.
MonitorRecording::MonitorRecording(const std::string& source, int channels, int rate)
    : path_(TempPath("rec")), bytesPerSecond_(static_cast<long>(channels) * rate * static_cast<long>(sizeof(float))) {
  // The channel map of the test sinks, or parec would remix 4 channels into its own layout.
  const std::string map = channels == 4 ? "front-left,front-right,rear-left,rear-right"
                          : channels == 1 ? "mono"
                                          : "front-left,front-right";
  pid_ = Spawn({"parec", "--raw", "--format=float32le", "--channels=" + std::to_string(channels),
                "--channel-map=" + map, "--rate=" + std::to_string(rate), "--latency-msec=10", "-d", source},
               path_);
  // The monitor carries the keep-alive's silence, so a connected recorder's file grows at once.
  WaitFor([&] { return FileSize(path_) > 0; }, kRecorderStartMs);
}

MonitorRecording::~MonitorRecording() {
  Reap(pid_);
  std::remove(path_.c_str());
}

std::vector<float> MonitorRecording::Stop() {
  // The monitor carries silence after the sound, so the file keeps growing while parec catches up.
  const long now = FileSize(path_);
  // Waits for a tenth of a second more audio (38400 bytes at 2 channels and 48000 Hz) past the
  // size seen now; skipped when the file never appeared.
  if (now >= 0) WaitFor([&] { return FileSize(path_) >= now + bytesPerSecond_ / 10; }, kRecorderStartMs);
  Reap(pid_);
  // -1 keeps the destructor's Reap from signalling the old pid again.
  pid_ = -1;
  std::ifstream in(path_, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The integer division drops a trailing partial float left by a cut-off write.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

TonePlayer::TonePlayer(const std::string& sink, double hz, double amplitude, int channels, int rate)
    : path_(TempPath("tone")) {
  // 60 seconds of interleaved frames; at 2 channels and 48000 Hz that is 5760000 floats.
  std::vector<float> samples(static_cast<size_t>(kToneSeconds) * rate * channels);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(amplitude * std::sin(2 * kPi * hz * static_cast<double>(i / channels) / rate));
  std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
                                                static_cast<std::streamsize>(samples.size() * sizeof(float)));
  pid_ = Spawn({"pacat", "--playback", "--raw", "--format=float32le", "--channels=" + std::to_string(channels),
                "--rate=" + std::to_string(rate), "--latency-msec=10", "-d", sink, path_},
               "");
}

TonePlayer::~TonePlayer() {
  Reap(pid_);
  std::remove(path_.c_str());
}

// Takes every channels-th sample from `channel` on; channel 1 of 2 picks indices 1, 3, 5 and so
// on.
std::vector<float> Channel(const std::vector<float>& samples, int channels, int channel) {
  std::vector<float> out;
  for (size_t i = static_cast<size_t>(channel); i < samples.size(); i += static_cast<size_t>(channels))
    out.push_back(samples[i]);
  return out;
}

std::vector<float> SoundingPart(const std::vector<float>& x, float threshold, size_t trim) {
  size_t first = 0, last = x.size();
  while (first < x.size() && std::abs(x[first]) < threshold) ++first;
  while (last > first && std::abs(x[last - 1]) < threshold) --last;
  // Also empty when no sample reaches the threshold, since first and last both end at size.
  if (last - first <= 2 * trim) return {};
  return std::vector<float>(x.begin() + static_cast<long>(first + trim), x.begin() + static_cast<long>(last - trim));
}

double Rms(const std::vector<float>& x) {
  if (x.empty()) return 0.0;
  double sum = 0.0;
  for (float v : x) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(x.size()));
}

// Correlates with a cosine and a sine at hz; the 2/N scaling makes a sine of amplitude A over
// whole cycles give about A.
double ToneAmplitude(const std::vector<float>& x, double hz, int rate) {
  if (x.empty()) return 0.0;
  double re = 0.0, im = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double phase = 2 * kPi * hz * static_cast<double>(i) / rate;
    re += x[i] * std::cos(phase);
    im += x[i] * std::sin(phase);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(x.size());
}

double ZeroCrossingHz(const std::vector<float>& x, int rate) {
  double first = -1.0, last = -1.0;
  int count = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      // Places the crossing by linear interpolation: with -0.2 then 0.6 it falls a quarter of the
      // way, at i - 1 + 0.25.
      const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0.0) first = at;
      last = at;
      ++count;
    }
  }
  // count - 1 periods span first to last: 11 crossings 4800 samples apart at 48000 Hz give 10 *
  // 48000 / 4800 = 100 Hz.
  return count < 2 ? 0.0 : (count - 1) * rate / (last - first);
}
