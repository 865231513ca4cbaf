// Two-hour media opened and played from 1:59:00 through the movie toolkit, in a program of its own
// (movie_probe, the server's open and play path), beside ffprobe and ffmpeg on the same files:
// open time and peak resident size beside `ffprobe -show_entries format=duration`, the seek to
// 1:59:00 (the picture there and a second of sound) beside `ffmpeg -ss 7140 -t 1 -f null`. The
// files are a QuickTime movie of 25 fps DV with 48 kHz sound of a sample per frame, a WAVE file
// (both sparse) and an 8 kHz MP3. rss_MB is each program's peak resident size; minute_rss_MB is
// movie_probe's on a one-minute file of the same kind (opened, or played from 0:30), so rss_MB -
// minute_rss_MB is what two hours cost over one minute.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/long_media.h"
#include "support/temp_home.h"

namespace {

std::string Dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/tavik-long-XXXXXX";
    return std::string(MakeTempHome(tmpl));
  }();
  return dir;
}

struct Run {
  double seconds = 0;
  double rssMB = 0;
  bool ok = false;
};

// Runs a program to its end, its output thrown away: wall time and peak resident size.
Run Exec(const std::vector<std::string>& args) {
  Run r;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.rssMB = double(usage.ru_maxrss) / 1024.0;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

const std::string& File(int kind, bool hours) {
  static std::string files[3][2];
  std::string& f = files[kind][hours];
  if (!f.empty()) return f;
  static const char* kExt[3] = {"mov", "wav", "mp3"};
  f = Dir() + "/" + (hours ? "hours." : "minute.") + kExt[kind];
  const std::uint32_t seconds = hours ? 7200 : 60;
  const bool made = kind == 0 ? LONG_QUICKTIME_MOVIE(f, seconds) : kind == 1 ? LONG_WAVE_FILE(f, seconds)
                                                                             : LONG_MP3_FILE(f, seconds);
  if (!made) std::abort();
  return f;
}

const char* kKinds[3] = {"QuickTime", "WAVE", "MP3"};

void BM_OpenTwoHours(benchmark::State& state) {
  const int kind = int(state.range(0));
  const std::string& hours = File(kind, true);
  const std::string& minute = File(kind, false);
  Run ours, theirs, small;
  for (auto _ : state) {
    ours = Exec({TAVIK_MOVIE_PROBE, hours});
    theirs = Exec({"ffprobe", "-v", "error", "-show_entries", "format=duration", hours});
    small = Exec({TAVIK_MOVIE_PROBE, minute});
    if (!ours.ok || !theirs.ok || !small.ok) state.SkipWithError("a program failed");
  }
  state.SetLabel(kKinds[kind]);
  state.counters["open_ms"] = ours.seconds * 1000;
  state.counters["rss_MB"] = ours.rssMB;
  state.counters["minute_rss_MB"] = small.rssMB;
  state.counters["ffprobe_ms"] = theirs.seconds * 1000;
  state.counters["ffprobe_rss_MB"] = theirs.rssMB;
}
BENCHMARK(BM_OpenTwoHours)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_PlayFrom15900(benchmark::State& state) {
  const int kind = int(state.range(0));
  const std::string& hours = File(kind, true);
  const std::string& minute = File(kind, false);
  Run ours, theirs, small;
  for (auto _ : state) {
    ours = Exec({TAVIK_MOVIE_PROBE, hours, std::to_string(kLONG_AT)});
    small = Exec({TAVIK_MOVIE_PROBE, minute, "30"});
    theirs = Exec({"ffmpeg", "-nostdin", "-v", "error", "-ss", std::to_string(kLONG_AT), "-i", hours, "-t", "1", "-f",
                   "null", "-"});
    if (!ours.ok || !theirs.ok || !small.ok) state.SkipWithError("a program failed");
  }
  state.SetLabel(kKinds[kind]);
  state.counters["seek_ms"] = ours.seconds * 1000;
  state.counters["rss_MB"] = ours.rssMB;
  state.counters["minute_rss_MB"] = small.rssMB;  // the one-minute file played from 0:30
  state.counters["ffmpeg_ms"] = theirs.seconds * 1000;
  state.counters["ffmpeg_rss_MB"] = theirs.rssMB;
}
BENCHMARK(BM_PlayFrom15900)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
