// Collection exchange at library scale: reading a 50,000-track rekordbox XML (time and peak
// memory beside Python's xml.etree parsing the same file), merging 50,000 imported tracks on the
// UI thread (without the save), and writing 50,000 records (the writer's own cost, and with tag
// reading per 1,000 real MP3s).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "base/test_mode.h"
#include "base/track_info.h"
#include "library/import_merge.h"
#include "library/rekordbox_xml.h"
#include "platform/file_url.h"
#include "platform/text.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTracks = 50000;
constexpr int kTagFiles = 1000;
// 100 folders, "Artist 000" to "Artist 099", each holding 500 consecutive track numbers.
constexpr int kTracksPerFolder = 500;

// The benchmark's own home, removed at exit.
const fs::path& Root() {
  // Both statics are built on the first call, and the home is destroyed at program exit, so every
  // benchmark shares one tree.
  static TempHome home;
  static const fs::path root = home.path();
  return root;
}

// For example, i = 1234 gives "Music/Artist 002/01234 - Tïtle.mp3", because 1234 / 500 = 2. The
// non-ASCII letter puts the UTF-8 and wide-string conversions on every path.
std::wstring TrackPath(int i) {
  return Utf8ToWide(
      (Root() / fmt::format("Music/Artist {:03}", i / kTracksPerFolder) / fmt::format("{:05} - Tïtle.mp3", i))
          .string());
}

// 50,000 empty files and a collection naming them, each with ten TEMPO and eight POSITION_MARK
// elements, as rekordbox writes them.
const fs::path& Collection() {
  static fs::path file;
  // The collection is built once per process, and later calls return the cached path. The building
  // sits outside each benchmark's timed loop.
  if (!file.empty()) return file;
  file = Root() / "rekordbox.xml";
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n";
  text += fmt::format("  <COLLECTION Entries=\"{}\">\n", kTracks);
  for (int i = 0; i < kTracks; ++i) {
    const std::wstring path = TrackPath(i);
    fs::create_directories(fs::path(WideToUtf8(path)).parent_path());
    // Each listed track gets a real one-byte file, so the importer finds the file behind every
    // Location.
    std::ofstream(WideToUtf8(path)).put('x');
    // Tempos cycle through 120 to 139 BPM, one step per track.
    const double bpm = 120.0 + (i % 20);
    // TrackIDs run from 1 to 50,000 and match the playlist keys below. i / 40 gives forty
    // consecutive tracks the same artist name.
    text += fmt::format(
        "    <TRACK TrackID=\"{}\" Name=\"Title {}\" Artist=\"Artist {}\" Album=\"Album\" Genre=\"House\" Kind=\"MP3 File\" "
        "Size=\"9000000\" TotalTime=\"360\" DiscNumber=\"0\" TrackNumber=\"1\" Year=\"2020\" AverageBpm=\"{:.2f}\" "
        "DateAdded=\"2024-01-01\" BitRate=\"320\" SampleRate=\"44100\" Comments=\"\" PlayCount=\"3\" Rating=\"153\" "
        "Location=\"{}\" Remixer=\"\" Tonality=\"8A\" Label=\"\" Mix=\"\">\n",
        i + 1, i, i / 40, bpm, WideToUtf8(PathToFileUrl(path)));
    // There is one TEMPO every 32 beats. At 120 BPM, t = 1 gives Inizio 0.05 + 32 × 0.5 = 16.050
    // s.
    for (int t = 0; t < 10; ++t)
      text += fmt::format("      <TEMPO Inizio=\"{:.3f}\" Bpm=\"{:.2f}\" Metro=\"4/4\" Battito=\"1\"/>\n",
                          0.05 + t * 32.0 * 60.0 / bpm, bpm);
    // Marks 0 to 5 carry Num 0 to 5, and marks 6 and 7 carry Num -1. Mark 7 starts at 16 × 7 +
    // 0.05 = 112.050 s.
    for (int m = 0; m < 8; ++m)
      text += fmt::format(
          "      <POSITION_MARK Name=\"Cue {}\" Type=\"0\" Start=\"{:.3f}\" Num=\"{}\" Red=\"40\" Green=\"226\" Blue=\"20\"/>\n",
          m, 16.0 * m + 0.05, m < 6 ? m : -1);
    text += "    </TRACK>\n";
  }
  text += "  </COLLECTION>\n  <PLAYLISTS>\n    <NODE Type=\"0\" Name=\"ROOT\" Count=\"1\">\n";
  text += fmt::format("      <NODE Name=\"All\" Type=\"1\" KeyType=\"0\" Entries=\"{}\">\n", kTracks);
  // The playlist names every collection track by its TrackID.
  for (int i = 0; i < kTracks; ++i) text += fmt::format("        <TRACK Key=\"{}\"/>\n", i + 1);
  text += "      </NODE>\n    </NODE>\n  </PLAYLISTS>\n</DJ_PLAYLISTS>\n";
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

// Returns the number after the label on the matching /proc/self/status line, which is in kB, or -1
// when no line starts with the field. strtol skips the padding after the label.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::char_traits<char>::length(field), nullptr, 10);
  return -1;
}

// Starts a new peak: VmHWM falls back to the resident size now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Python's xml.etree parse of the file: seconds and peak resident megabytes of that process
// above its size before the parse.
bool PythonParse(const fs::path& file, double* seconds, double* peakMb) {
  // Python's ru_maxrss is read before and after the parse, and the difference is divided by 1024
  // to give MB, so the interpreter's own start-up size is left out.
  const std::string command =
      "python3 -c \"import resource,sys,time,xml.etree.ElementTree as E\n"
      "b=resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
      "t=time.perf_counter(); d=E.parse(sys.argv[1]); t=time.perf_counter()-t\n"
      "print(t, (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss-b)/1024)\" '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  const bool ok = std::fscanf(pipe, "%lf %lf", seconds, peakMb) == 2;
  // Fails unless both numbers were read and python3 exited with status 0.
  return pclose(pipe) == 0 && ok;
}

void BM_ImportRekordbox50k(benchmark::State& state) {
  const fs::path& file = Collection();
  const double fileMb = static_cast<double>(fs::file_size(file)) / (1 << 20);
  double peakMb = 0.0;
  size_t tracks = 0;
  for (auto _ : state) {
    // The peak is restarted before each import. VmHWM minus the resident size beforehand is then
    // the growth caused by that import alone, and the largest of the three iterations is kept.
    ResetPeak();
    const long before = StatusKb("VmRSS:");
    ImportResult result = ImportRekordbox(Utf8ToWide(file.string()));
    peakMb = std::max(peakMb, (StatusKb("VmHWM:") - before) / 1024.0);
    tracks = result.tracks.size();
    benchmark::DoNotOptimize(result);
  }
  // Only the last iteration's count is checked.
  if (tracks != static_cast<size_t>(kTracks)) state.SkipWithError("not every track was imported");
  state.counters["file_MB"] = fileMb;
  state.counters["peak_MB"] = peakMb;
  state.counters["peak_per_file"] = peakMb / fileMb;
  double pySeconds = 0.0, pyPeakMb = 0.0;
  // When python3 is missing or fails, the comparison counters are left out and the benchmark still
  // reports.
  if (PythonParse(file, &pySeconds, &pyPeakMb)) {
    state.counters["python_etree_s"] = pySeconds;
    state.counters["python_peak_MB"] = pyPeakMb;
  }
}
BENCHMARK(BM_ImportRekordbox50k)->Unit(benchmark::kMillisecond)->Iterations(3);

ImportedTrack ImportedAt(int i) {
  ImportedTrack t;
  t.path = TrackPath(i);
  t.bpm = 120.0 + i % 20;
  t.firstBeat = 0.05;
  // key runs 0 to 23 and rating runs 0 to 5.
  t.key = i % 24;
  t.rating = i % 6;
  t.cue = 0.05;
  for (int h = 0; h < 6; ++h) {
    t.hotCueStart[h] = 16.0 * h + 0.05;
    t.hotCueColor[h] = 0x28E214;
    t.hotCueName[h] = L"Cue";
  }
  t.memoryCues = {96.05, 112.05};
  for (int m = 1; m < 10; ++m) t.tempoMarkers.push_back({32.0 * m, 0.05 + m * 32.0 * 60.0 / t.bpm});
  return t;
}

void BM_MergeImport50k(benchmark::State& state) {
  TestMode = true;  // the merge without its save
  ImportResult prepared;
  for (int i = 0; i < kTracks; ++i) prepared.tracks.push_back(ImportedAt(i));
  for (auto _ : state) {
    state.PauseTiming();
    TrackLibrary.clear();
    TrackLibrary.reserve(kTracks);
    // A fresh copy of the prepared import is made while timing is paused, and the library is
    // emptied beforehand. Each timed merge therefore starts from the same empty state.
    auto* result = new ImportResult(prepared);
    state.ResumeTiming();
    MergeImport(kImportRekordbox, result);
  }
  // The global library and the test mode are restored, so later benchmarks start clean.
  TrackLibrary.clear();
  TestMode = false;
}
BENCHMARK(BM_MergeImport50k)->Unit(benchmark::kMillisecond);

ExportRecord RecordAt(int i) {
  ExportRecord r;
  r.path = TrackPath(i);
  r.info.bpm = 120.0 + i % 20;
  r.info.firstBeat = 0.05;
  r.info.key = i % 24;
  r.info.rating = i % 6;
  r.info.cue = 0.05;
  r.info.memoryCues = {96.05, 112.05};
  for (int h = 0; h < 6; ++h) {
    r.info.hotCueStart[h] = 16.0 * h + 0.05;
    r.info.hotCueName[h] = L"Cue";
  }
  // Only every tenth record carries tempo markers, which is 5,000 of the 50,000.
  if (i % 10 == 0)
    for (int m = 1; m < 10; ++m) r.info.tempoMarkers.push_back({32.0 * m, 0.05 + m * 32.0 * 60.0 / r.info.bpm});
  r.hotCueRgb.fill(0x28E214);
  return r;
}

// Stub file access: every path counts as an existing file, and each one gets the same tags. The
// timing then covers only the writer's own work.
bool AnyFile(const std::wstring&) { return true; }
bool FixedTags(const std::wstring&, TrackTags* tags) {
  tags->title = L"Title";
  tags->artist = L"Artist";
  tags->duration = 360.0;
  return true;
}

void BM_WriteRekordboxXml50k(benchmark::State& state) {
  std::vector<ExportRecord> records;
  for (int i = 0; i < kTracks; ++i) records.push_back(RecordAt(i));
  // One list, "All", names every record's path in record order.
  std::vector<TrackList> lists = {{.name = L"All"}};
  for (int i = 0; i < kTracks; ++i) lists[0].paths.push_back(records[static_cast<size_t>(i)].path);
  const std::wstring target = Utf8ToWide((Root() / "out.xml").string());
  const ExportFileAccess access = {.isFile = AnyFile, .readTags = FixedTags};
  for (auto _ : state) {
    UiText error;
    // Any return other than the full record count marks the benchmark as failed.
    if (WriteRekordboxXml(target, records, lists, &error, access) != kTracks) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteRekordboxXml50k)->Unit(benchmark::kMillisecond);

// 1,000 copies of a short MP3 made by ffmpeg: the writer with its real file checks and tag reads.
void BM_WriteRekordboxXmlTags1000(benchmark::State& state) {
  const fs::path folder = Root() / "mp3";
  fs::create_directories(folder);
  const fs::path base = folder / "base.mp3";
  // A two-second sine tone with a title tag. The path is quoted in single quotes for the shell.
  const std::string make = "ffmpeg -v error -y -f lavfi -i sine=d=2 -metadata title=T '" + base.string() + "'";
  if (std::system(make.c_str()) != 0) {
    state.SkipWithError("ffmpeg could not make an MP3");
    return;
  }
  std::vector<ExportRecord> records;
  for (int i = 0; i < kTagFiles; ++i) {
    const fs::path copy = folder / fmt::format("t{:04}.mp3", i);
    // The copies are named t0000.mp3 to t0999.mp3. They are overwritten on each run, so reruns
    // don't fail on existing files.
    fs::copy_file(base, copy, fs::copy_options::overwrite_existing);
    ExportRecord r = RecordAt(i);
    r.path = Utf8ToWide(copy.string());
    records.push_back(std::move(r));
  }
  const std::wstring target = Utf8ToWide((Root() / "tags.xml").string());
  for (auto _ : state) {
    UiText error;
    // Called without the stub access and with no lists, so each of the 1,000 records costs a file
    // check and a tag read.
    if (WriteRekordboxXml(target, records, {}, &error) != kTagFiles) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteRekordboxXmlTags1000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// The same inputs as BM_WriteRekordboxXml50k, but this measures only the building of the XML text,
// with no file written.
void BM_RekordboxXmlText50k(benchmark::State& state) {
  std::vector<ExportRecord> records;
  for (int i = 0; i < kTracks; ++i) records.push_back(RecordAt(i));
  std::vector<TrackList> lists = {{.name = L"All"}};
  for (int i = 0; i < kTracks; ++i) lists[0].paths.push_back(records[static_cast<size_t>(i)].path);
  const ExportFileAccess access = {.isFile = AnyFile, .readTags = FixedTags};
  for (auto _ : state) {
    int32_t written = 0;
    // The returned text is passed to DoNotOptimize so that its building isn't discarded.
    benchmark::DoNotOptimize(RekordboxXmlText(records, lists, access, &written));
  }
}
BENCHMARK(BM_RekordboxXmlText50k)->Unit(benchmark::kMillisecond);
}  // namespace
