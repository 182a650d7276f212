/*
 * Collects the current thread's stack as StackFrame records and formats them. unwindFrames reads
 * /proc/self/maps to tie addresses to mapped files and walks frames through libunwind, loaded on
 * first use. It turns each instruction pointer into an address within its file using loadBias.
 * symbolize then runs addr2line once per file to fill in the function, source file and line.
 * Symbolized collection is serialized behind a mutex, while plain traces skip both the lock and
 * the external process.
 */
#include "base/StackTrace.h"

#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <libunwind.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace kor {

// Lines without a path field (anonymous mappings) fail the extraction and are dropped. Several
// lines for one file merge into one range, from the lowest start to the highest end, so all of a
// file's segments count as one span.
void addMapsLine(const std::string& line, std::vector<std::pair<std::string, MappedFile>>& maps) {
  std::istringstream in(line);
  std::string range, perms, offset, device, inode, path;
  if (!(in >> range >> perms >> offset >> device >> inode >> path)) return;
  size_t dash = range.find('-');
  if (dash == std::string::npos) return;
  unsigned long long start = 0, end = 0;
  try {
    start = std::stoull(range.substr(0, dash), nullptr, 16);
    end = std::stoull(range.substr(dash + 1), nullptr, 16);
  } catch (...) {
    return;
  }
  for (auto& entry : maps) {
    if (entry.first == path) {
      if (start < entry.second.start) entry.second.start = start;
      if (end > entry.second.end) entry.second.end = end;
      return;
    }
  }
  maps.push_back({path, MappedFile{start, end}});
}

bool parseAddr2lineLine(const std::string& line, std::string& function, std::string& file, int& lineNumber) {
  static const std::regex located("^(.+?) at (.+):([0-9]+)");
  std::smatch m;
  if (line == "?? ??:0" || !std::regex_search(line, m, located)) return false;
  function = m[1];
  file = m[2];
  lineNumber = std::atoi(m[3].str().c_str());
  return true;
}

static std::string hex(unsigned long long value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx", value);
  return buffer;
}

// What the loader added to the addresses of the object that holds ip (0 for a program linked at
// a fixed address), so ip less it is the address in the object's file, as addr2line takes it;
// -1 when no loaded object holds ip.
static long long loadBias(unsigned long long ip) {
  struct Search {
    unsigned long long ip;
    long long bias;
  } search{ip, -1};
  // The callback returns 1 at the first loaded segment holding ip, which ends the iteration; bias
  // stays -1 when no segment does.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        Search& s = *static_cast<Search*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          // Example: a library loaded at 0x7f0000000000 with a segment at p_vaddr 0x1000 and size
          // 0x2000 holds ip 0x7f0000001800. Its bias is 0x7f0000000000, so addr2line is given
          // 0x1800.
          const unsigned long long start = info->dlpi_addr + segment.p_vaddr;
          if (segment.p_type == PT_LOAD && s.ip >= start && s.ip < start + segment.p_memsz) {
            s.bias = static_cast<long long>(info->dlpi_addr);
            return 1;
          }
        }
        return 0;
      },
      &search);
  return search.bias;
}

// libunwind, loaded the first time a stack is walked (rarely: for a diagnostic record), so no
// process pays for it at start: two libraries (libunwind and its liblzma) fewer to load, and
// their 16 KiB of data in every session daemon.
struct Unwinder {
  int (*getContext)(unw_context_t*);
  int (*initLocal)(unw_cursor_t*, unw_context_t*);
  int (*getRegister)(unw_cursor_t*, unw_regnum_t, unw_word_t*);
  int (*getProcedureName)(unw_cursor_t*, char*, size_t, unw_word_t*);
  int (*step)(unw_cursor_t*);
};

// Two macros, so the argument is expanded before it is stringized: unw_tdep_getcontext and the
// other names are macros in libunwind.h that stand for the symbols the library exports.
#define KOR_QUOTED(name) #name
#define KOR_SYMBOL(name) KOR_QUOTED(name)

template <typename Function>
static bool bind(void* library, const char* symbol, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, symbol));
  return function != nullptr;
}

// Null when libunwind cannot be loaded: the stack then has no frames.
static const Unwinder* unwinder() {
  // The lambda runs once, thread-safely, as a function-local static initializer, so a failed
  // dlopen or dlsym is never retried.
  static const Unwinder* loaded = []() -> const Unwinder* {
    static Unwinder functions;
    void* library = dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    const bool bound = bind(library, KOR_SYMBOL(unw_tdep_getcontext), functions.getContext) &&
                       bind(library, KOR_SYMBOL(unw_init_local), functions.initLocal) &&
                       bind(library, KOR_SYMBOL(unw_get_reg), functions.getRegister) &&
                       bind(library, KOR_SYMBOL(unw_get_proc_name), functions.getProcedureName) &&
                       bind(library, KOR_SYMBOL(unw_step), functions.step);
    return bound ? &functions : nullptr;
  }();
  return loaded;
}

static std::vector<StackFrame> unwindFrames() {
  std::vector<std::pair<std::string, MappedFile>> maps;
  {
    std::ifstream in("/proc/self/maps");
    std::string line;
    while (std::getline(in, line)) addMapsLine(line, maps);
  }
  std::vector<StackFrame> frames;
  unw_context_t context;
  unw_cursor_t cursor;
  const Unwinder* unwind = unwinder();
  if (!unwind || unwind->getContext(&context) != 0 || unwind->initLocal(&cursor, &context) != 0) return frames;
  std::vector<char> name(16384);
  bool inCollector = true;  // the collector's own frames are left out
  do {
    unw_word_t ip = 0, offset = 0;
    unwind->getRegister(&cursor, UNW_REG_IP, &ip);
    StackFrame frame;
    if (unwind->getProcedureName(&cursor, name.data(), name.size(), &offset) == 0) {
      int status = -1;
      // The raw symbol is kept when status is nonzero; the buffer __cxa_demangle allocates is
      // freed either way, and freeing null does nothing.
      char* demangled = abi::__cxa_demangle(name.data(), nullptr, nullptr, &status);
      frame.function = (status == 0 && demangled) ? demangled : name.data();
      std::free(demangled);
    }
    // In a do-while, continue jumps to the step condition, so the collector's leading frames are
    // stepped past without being recorded.
    if (inCollector) {
      const std::string& f = frame.function;
      if (f.find("unwindFrames") != std::string::npos || f.find("collectStackTrace") != std::string::npos ||
          f.find("plainStackTrace") != std::string::npos || f.find("symbolizedStackTrace") != std::string::npos)
        continue;
      inCollector = false;
    }
    frame.index = static_cast<int>(frames.size());
    // An ip in no mapped file keeps its absolute value and an empty module, so symbolize skips
    // that frame.
    unsigned long long address = ip;
    for (const auto& entry : maps) {
      if (ip >= entry.second.start && ip < entry.second.end) {
        frame.module = entry.first;
        const long long bias = loadBias(ip);
        if (bias >= 0) address = ip - static_cast<unsigned long long>(bias);
        else if (ip - entry.second.start != 0) address = ip - entry.second.start;
        break;
      }
    }
    frame.address = hex(address);
    frames.push_back(frame);
  } while (unwind->step(&cursor) > 0);
  return frames;
}

static void symbolize(std::vector<StackFrame>& frames) {
  // Frames are grouped by file so that each file needs one addr2line run, which answers one line
  // per address in the order given.
  std::map<std::string, std::vector<size_t>> byModule;
  for (size_t i = 0; i < frames.size(); ++i)
    if (!frames[i].module.empty()) byModule[frames[i].module].push_back(i);
  for (const auto& entry : byModule) {
    // The path is shell-quoted because popen hands the line to the shell; the addresses are plain
    // hex from hex().
    std::string command = "addr2line -C -f -p -e " + shellQuote(entry.first) + " ";
    for (size_t i : entry.second) command += frames[i].address + " ";
    command += "2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen() failed!");
    std::string output;
    char chunk[128];
    size_t n;
    while ((n = std::fread(chunk, 1, 127, pipe)) > 0) output.append(chunk, n);
    int status = pclose(pipe);
    // A failed addr2line run discards its output, leaving those frames as unwinding named them.
    if (status != 0) output.clear();
    std::istringstream lines(output);
    std::string line;
    for (size_t i : entry.second) {
      // Lines are matched to frames by order; fewer lines than addresses leave the remaining
      // frames unchanged.
      if (!std::getline(lines, line)) break;
      std::string function, file;
      int lineNumber = -1;
      if (parseAddr2lineLine(line, function, file, lineNumber)) {
        frames[i].function = function;
        frames[i].file = file;
        frames[i].line = lineNumber;
      }
    }
  }
}

std::vector<StackFrame> collectStackTrace(bool withSymbols) {
  if (!withSymbols) return unwindFrames();
  // Symbolized collections run one at a time; plain traces, as the socket error logs take them,
  // skip the lock and popen.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  std::vector<StackFrame> frames = unwindFrames();
  symbolize(frames);
  return frames;
}

std::string formatStackFrame(const StackFrame& frame) {
  std::string text = "[" + std::to_string(frame.index) + "] " + frame.address;
  if (!frame.function.empty()) text += " " + frame.function;
  // The source location is shown only for a positive line, with the file's base name: frame 2 at
  // 0x1800 in f from /src/a.cpp:40 prints "[2] 0x1800 f (a.cpp:40)".
  if (frame.line > 0) {
    size_t slash = frame.file.find_last_of("/\\");
    std::string base = slash == std::string::npos ? frame.file : frame.file.substr(slash + 1);
    text += " (" + base + ":" + std::to_string(frame.line) + ")";
  }
  return text;
}

std::string formatStackTrace(const std::vector<StackFrame>& frames) {
  std::string text;
  for (const auto& frame : frames) text += formatStackFrame(frame) + "\n";
  return text;
}

std::string plainStackTrace() { return formatStackTrace(collectStackTrace(false)); }
std::string symbolizedStackTrace() { return formatStackTrace(collectStackTrace(true)); }

}  // namespace kor
