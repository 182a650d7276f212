// The daemon's screen model alone: the CPU it spends per MiB of output of a few kinds, at three
// screen sizes, given the output in reads of 4,095 bytes as a pseudo-terminal delivers it; and
// the emulator fed every byte beside it. Built as build/screen_model_bench; run by
// bench/kor_ingest.py, or alone: screen_model_bench [MIB [KIND]] (MODEL_ONLY=1 in the environment
// leaves out the emulator fed every byte, which takes most of the time).
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "kor/Screen.h"

namespace {

void dropAnswer(const char*, size_t, void*) {}

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

constexpr size_t kPiece = 4095;

// CPU ms per MiB for `total` bytes of `stream` (repeated), to the model or to the bare emulator;
// with `burst`, the model shows the screen after every so many bytes, as after a command.
double costPerMib(const std::string& stream, size_t total, int rows, int cols, bool model, size_t burst = 0) {
  kor::Screen screen = kor::makeScreen(rows, cols);
  VTerm* vt = vterm_new(rows, cols);
  vterm_set_utf8(vt, 1);
  vterm_output_set_callback(vt, dropAnswer, nullptr);
  vterm_screen_reset(vterm_obtain_screen(vt), 1);
  const double start = cpuSeconds();
  size_t at = 0;
  for (size_t fed = 0; fed < total; fed += kPiece) {
    if (at + kPiece > stream.size()) at = 0;
    if (model) kor::feedScreen(screen, stream.data() + at, kPiece);
    else vterm_input_write(vt, stream.data() + at, kPiece);
    at += kPiece;
    if (model && burst && (fed / kPiece + 1) % (burst / kPiece) == 0) kor::captureScreen(screen, false);
    // (drawn as the daemon's drawing thread draws: what has gathered, about every 64 KiB)
    else if (model && (fed / kPiece + 1) % 16 == 0)
      kor::advanceScreen(screen, std::chrono::steady_clock::time_point::max(), UINT64_MAX);
  }
  if (model) kor::captureScreen(screen, false);  // everything held back is taken in too
  const double spent = cpuSeconds() - start;
  vterm_free(vt);
  return 1000 * spent / (total / 1048576.0);
}

std::string lines(const std::function<std::string(int)>& line) {
  std::string out;
  for (int i = 0; out.size() < (4u << 20); ++i) out += line(i);
  return out;
}

std::string redraws(int rows) {
  std::string out;
  for (int i = 0; out.size() < (4u << 20); ++i) {
    out += "\x1b[H";
    for (int r = 1; r < rows; ++r)
      out += "\x1b[" + std::to_string(r) + ";1H\x1b[33m" + std::to_string(1000 + r + i) + " \x1b[mint x = " +
             std::to_string(r * i) + "; // line " + std::to_string(r) + "\x1b[K";
    out += "\x1b[" + std::to_string(rows) + ";1H\x1b[7m\"file.c\" " + std::to_string(i) + " lines\x1b[m\x1b[K\x1b[1;6H";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const std::pair<int, int> sizes[] = {{24, 80}, {50, 200}, {100, 300}};
  std::printf("the screen model taking output in reads of %zu bytes, CPU ms per MiB\n", kPiece);
  std::printf("  %-16s %-9s %10s %18s\n", "kind", "size", "model", "emulator, every byte");
  for (const char* kind : {"lines (seq)", "coloured lines", "UTF-8 lines", "redraws", "coloured bursts", "long lines",
                           "bare line feeds"}) {
    if (argc > 2 && std::string(kind).find(argv[2]) == std::string::npos) continue;
    for (auto [rows, cols] : sizes) {
      std::string stream;
      const std::string name = kind;
      if (name == "lines (seq)") stream = lines([](int i) { return std::to_string(i) + "\r\n"; });
      if (name == "coloured lines" || name == "coloured bursts")
        stream = lines([](int i) {
          const std::string n = std::to_string(i);
          return "\x1b[0m\x1b[01;34mdir" + n + "\x1b[0m  \x1b[01;32mprog.sh\x1b[0m  \x1b[01;36mlink\x1b[0m  file" + n + ".txt\r\n";
        });
      if (name == "UTF-8 lines")
        stream = lines([](int i) {
          const std::string n = std::to_string(i);
          return "src/main.c:" + n + ":9: warning: unused variable \xe2\x80\x98x" + n +
                 "\xe2\x80\x99 [-Wunused-variable] \xe2\x80\x94 see \xe2\x80\x98" + n + "\xe2\x80\x99\r\n";
        });
      if (name == "redraws") stream = redraws(rows);
      // (log lines of 60 to 400 characters: at 80 columns most wrap, at 300 some do)
      if (name == "long lines")
        stream = lines([](int i) {
          const std::string n = std::to_string(i);
          return "2026-12-13T15:04:05Z INFO request " + n + " served " + std::string(static_cast<size_t>(20 + (i * 37) % 340), 'x') + "\r\n";
        });
      // (seq on a raw terminal: each line starts where the last one ended)
      if (name == "bare line feeds") stream = lines([](int i) { return std::to_string(i) + "\n"; });
      const size_t total = std::max<size_t>(mib, 1) << 20;
      // (a burst: 40 reads, about 160 KB, as an ls of a large directory prints)
      const double model = costPerMib(stream, total, rows, cols, true, name == "coloured bursts" ? 40 * kPiece : 0);
      const double bare = getenv("MODEL_ONLY") ? 0 : costPerMib(stream, std::min<size_t>(total, 4u << 20), rows, cols, false);
      std::printf("  %-16s %3dx%-5d %10.1f %18.1f\n", kind, rows, cols, model, bare);
      std::fflush(stdout);
    }
  }
  return 0;
}
