// korctl._korctl: the client library's calls for Python (the package korctl wraps them). Every
// call lets go of the interpreter's lock while it talks to the daemon, so other threads run;
// in the main thread a wait is called off by SIGINT (Ctrl-C), which then goes to Python's own
// handler (KeyboardInterrupt, or the program's handler; when that raises nothing, the call
// raises Cancelled). A failed call raises the exception korctl._error_for makes of its status.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pythread.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <vector>

#include "korctl/korctl.h"

namespace py = pybind11;

namespace {

// Ident of Python's main thread, read once at import; released compares the calling thread with
// it.
unsigned long gMainThread = 0;
// The Cancel of the main-thread call now waiting, or null. It is atomic because the signal handler
// reads it, and it is set only while onInterrupt is installed.
std::atomic<korctl::Cancel*> gInterruptible{nullptr};
// Set by onInterrupt; released clears it before installing the handler and again once it has
// handed the signal to Python.
volatile sig_atomic_t gInterrupted = 0;

// Touches only the flag and the call's Cancel, so it runs no Python code inside the signal
// handler.
void onInterrupt(int) {
  gInterrupted = 1;
  if (korctl::Cancel* cancel = gInterruptible.load()) cancel->cancel();
}

// Builds the exception with korctl._error_for from the status's kind name, message and session
// plus result (None unless checkedRun passes a RunResult). It sets that object as the current
// error under its own type, then throws error_already_set so pybind11 hands it to Python.
[[noreturn]] void raise(const korctl::Status& status, py::object result = py::none()) {
  py::object error = py::module_::import("korctl").attr("_error_for")(korctl::errorKindName(status.kind()),
                                                                       status.message(), status.session(), result);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// Whether the program has a handler of its own for SIGINT (Python's default one, which raises
// KeyboardInterrupt, or the program's), not SIG_IGN or SIG_DFL. A process started with SIGINT
// ignored (a background job of a shell) keeps it ignored at Python's level, while the
// interpreter's own C handler may still be installed.
bool pythonHandlesInterrupt() {
  py::module_ signal = py::module_::import("signal");
  const py::object handler = signal.attr("getsignal")(SIGINT);
  // getsignal gives None when the handler was not set from Python; that case is treated like
  // SIG_IGN and SIG_DFL.
  return !handler.is(signal.attr("SIG_IGN")) && !handler.is(signal.attr("SIG_DFL")) && !handler.is_none();
}

// Runs work without the interpreter's lock. In the main thread, while Python's own handler
// has SIGINT and the program handles it, the signal sets the call's Cancel instead, and is
// handed to Python after; an ignored SIGINT calls nothing off.
template <typename Work>
korctl::Status released(Work work) {
  korctl::Cancel cancel;
  // Only the main thread with a Python-level handler takes SIGINT; calls from other threads never
  // touch the signal disposition.
  const bool interruptible = PyThread_get_thread_ident() == gMainThread && pythonHandlesInterrupt();
  struct sigaction previous {};
  bool handled = false;
  if (interruptible) {
    // Reads the C-level handler without changing it.
    sigaction(SIGINT, nullptr, &previous);
    // Replaced only when the C handler is a plain sa_handler function; with SA_SIGINFO, default or
    // ignore, handled stays false and the call runs with SIGINT left as it was.
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      struct sigaction ours {};
      ours.sa_handler = onInterrupt;
      sigemptyset(&ours.sa_mask);
      // The flag is cleared and the Cancel published before the handler goes in, so a signal
      // arriving right after installation already finds the call to cancel.
      gInterrupted = 0;
      gInterruptible.store(&cancel);
      sigaction(SIGINT, &ours, nullptr);
      handled = true;
    }
  }
  korctl::Status status;
  {
    // The lock is released only for work and taken back before the handler is restored or any
    // Python state is touched.
    py::gil_scoped_release unlocked;
    status = work(&cancel);
  }
  if (handled) {
    // The previous handler goes back before the pointer is cleared, so onInterrupt never runs
    // against the Cancel, which is destroyed when released returns.
    sigaction(SIGINT, &previous, nullptr);
    gInterruptible.store(nullptr);
    if (gInterrupted) {
      gInterrupted = 0;
      // Marks SIGINT as received, and PyErr_CheckSignals runs the Python-level handler now. If it
      // raises, that exception replaces the call's status; if it raises nothing, the status from
      // work is returned as it is.
      PyErr_SetInterruptEx(SIGINT);
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
  }
  return status;
}

void check(const korctl::Status& status) {
  if (!status.ok()) raise(status);
}

// Maps the three framing names; any other value raises ValueError naming it, before the call
// starts.
korctl::Framing framingNamed(const std::string& name) {
  if (name == "auto") return korctl::Framing::kAuto;
  if (name == "osc133") return korctl::Framing::kOsc133;
  if (name == "mark") return korctl::Framing::kMark;
  throw py::value_error("framing must be auto, osc133 or mark, not '" + name + "'");
}

// Invalid UTF-8 is replaced rather than refused, so output always converts to str;
// reinterpret_steal takes the new reference PyUnicode_DecodeUTF8 returns.
py::str text(const std::string& bytes) {
  return py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(bytes.data(), bytes.size(), "replace"));
}
// Same bytes as text() sees, undecoded, for the raw and data properties.
py::bytes bytesOf(const std::string& data) { return py::bytes(data); }

// A run's result, raised with the exception of a run that did not get one (a time-out keeps
// what the command printed).
korctl::RunResult checkedRun(const korctl::Status& status, const korctl::RunResult& result) {
  // A failed run raises with the RunResult attached, so the exception carries whatever output and
  // handle the run got.
  if (!status.ok()) raise(status, py::cast(result));
  return result;
}

}  // namespace

PYBIND11_MODULE(_korctl, m) {
  m.doc() = "korctl's client library (use the package korctl)";
  // threading.main_thread().ident gives the value PyThread_get_thread_ident returns in that
  // thread.
  gMainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  m.attr("__version__") = korctl::version();

  // output and raw are the same bytes: output decoded with replacement, raw as bytes.
  py::class_<korctl::RunResult>(m, "RunResult")
      .def_property_readonly("output", [](const korctl::RunResult& r) { return text(r.output); })
      .def_property_readonly("raw", [](const korctl::RunResult& r) { return bytesOf(r.output); })
      .def_readonly("exit_status", &korctl::RunResult::exitStatus)
      .def_readonly("ended", &korctl::RunResult::ended)
      .def_readonly("handle", &korctl::RunResult::handle)
      .def_readonly("cursor", &korctl::RunResult::cursor)
      .def_readonly("output_cursor", &korctl::RunResult::outputCursor)
      .def_readonly("foreground", &korctl::RunResult::foreground)
      .def("__repr__", [](const korctl::RunResult& r) {
        // For example, exit status 0, ended and output "hi\n" give <RunResult exit_status=0
        // ended=True output='hi\n'>.
        return "<RunResult exit_status=" + std::to_string(r.exitStatus) + " ended=" + (r.ended ? "True" : "False") +
               " output=" + py::repr(text(r.output)).cast<std::string>() + ">";
      });

  py::class_<korctl::Chunk>(m, "Chunk")
      .def_property_readonly("data", [](const korctl::Chunk& c) { return bytesOf(c.data); })
      .def_property_readonly("text", [](const korctl::Chunk& c) { return text(c.data); })
      .def_readonly("next_cursor", &korctl::Chunk::nextCursor)
      .def_readonly("gap", &korctl::Chunk::gap)
      .def_readonly("ended", &korctl::Chunk::ended);

  py::class_<korctl::Match>(m, "Match")
      .def_property_readonly("text", [](const korctl::Match& r) { return text(r.text); })
      .def_readonly("cursor", &korctl::Match::cursor);

  py::class_<korctl::Screen>(m, "Screen")
      .def_readonly("rows", &korctl::Screen::rows)
      .def_readonly("cols", &korctl::Screen::cols)
      .def_readonly("cursor_row", &korctl::Screen::cursorRow)
      .def_readonly("cursor_col", &korctl::Screen::cursorCol)
      .def_readonly("cursor_visible", &korctl::Screen::cursorVisible)
      .def_readonly("alternate", &korctl::Screen::alternate)
      .def_readonly("lines", &korctl::Screen::lines)
      .def_readonly("head", &korctl::Screen::head)
      .def("__str__", [](const korctl::Screen& s) {
        // Each screen line gets a trailing line feed, so two lines "a" and "b" print as "a\nb\n".
        std::string rows;
        for (const std::string& line : s.lines) rows += line + "\n";
        return text(rows);
      });

  py::class_<korctl::Info>(m, "Info")
      .def_readonly("name", &korctl::Info::name)
      .def_readonly("host", &korctl::Info::host)
      .def_readonly("ended", &korctl::Info::ended)
      .def_readonly("connected", &korctl::Info::connected)
      .def_readonly("pid", &korctl::Info::pid)
      .def_readonly("shell_pid", &korctl::Info::shellPid)
      .def_readonly("head_cursor", &korctl::Info::headCursor)
      .def_readonly("tail_cursor", &korctl::Info::tailCursor)
      .def_readonly("input_cursor", &korctl::Info::inputCursor)
      .def_readonly("rows", &korctl::Info::rows)
      .def_readonly("cols", &korctl::Info::cols)
      .def_readonly("foreground", &korctl::Info::foreground)
      .def_readonly("at_prompt", &korctl::Info::atPrompt)
      .def_readonly("shell_has_terminal", &korctl::Info::shellHasTerminal)
      .def_readonly("echoes_input", &korctl::Info::echoesInput)
      .def_readonly("last_status", &korctl::Info::lastStatus)
      .def_readonly("ended_reason", &korctl::Info::endedReason)
      .def_readonly("record", &korctl::Info::record)
      .def("field", &korctl::Info::field);

  py::class_<korctl::SessionEntry>(m, "SessionEntry")
      .def_readonly("name", &korctl::SessionEntry::name)
      .def_readonly("answered", &korctl::SessionEntry::answered)
      .def_readonly("saved", &korctl::SessionEntry::saved)
      .def_readonly("info", &korctl::SessionEntry::info);

  py::class_<korctl::Session>(m, "Session")
      .def(py::init<const std::string&>(), py::arg("name"))
      .def_property_readonly("name", &korctl::Session::name)
      .def_static(
          "open",
          [](const std::string& name, const std::string& host, const std::string& shell, bool agentEnv,
             const std::vector<std::string>& korArgs) {
            korctl::OpenOptions options;
            options.host = host;
            options.shell = shell;
            options.agentEnv = agentEnv;
            options.korArgs = korArgs;
            // The session object exists before the call so open can fill it; Python gets it back
            // with started as a pair.
            korctl::Session session(name);
            bool started = false;
            // The Cancel is ignored here, as in write, write_secret, key, screen, resize, info,
            // kill and sessions: a Ctrl-C during these calls stops nothing, and it still reaches
            // Python once the call returns.
            check(released(
                [&](const korctl::Cancel*) { return korctl::Session::open(name, options, &session, &started); }));
            return py::make_tuple(std::move(session), started);
          },
          py::arg("name"), py::arg("host"), py::arg("shell"), py::arg("agent_env"), py::arg("kor_args"))
      .def(
          "run",
          [](const korctl::Session& s, const std::string& command, double timeout, const std::string& framing,
             bool detach) {
            korctl::RunOptions options;
            options.timeout = timeout;
            options.framing = framingNamed(framing);
            options.detach = detach;
            korctl::RunResult result;
            const korctl::Status status = released([&](const korctl::Cancel* cancel) {
              // The Cancel lives in released, so it can only be attached to the options inside the
              // work.
              options.cancel = cancel;
              return s.run(command, &result, options);
            });
            return checkedRun(status, result);
          },
          py::arg("command"), py::arg("timeout"), py::arg("framing"), py::arg("detach"))
      .def(
          "result",
          [](const korctl::Session& s, const std::string& handle, double wait, bool interrupt) {
            korctl::RunResult result;
            const korctl::Status status = released(
                [&](const korctl::Cancel* cancel) { return s.result(handle, &result, wait, interrupt, cancel); });
            return checkedRun(status, result);
          },
          py::arg("handle"), py::arg("wait"), py::arg("interrupt"))
      .def(
          "read",
          [](const korctl::Session& s, long long cursor, bool strip, double wait, double settle) {
            korctl::ReadOptions options;
            options.cursor = cursor;
            options.strip = strip;
            options.wait = wait;
            options.settle = settle;
            korctl::Chunk chunk;
            check(released([&](const korctl::Cancel* cancel) {
              // read, expect and wait_quiet attach the Cancel the same way, so Ctrl-C in the main
              // thread ends their wait.
              options.cancel = cancel;
              return s.read(&chunk, options);
            }));
            return chunk;
          },
          py::arg("cursor"), py::arg("strip"), py::arg("wait"), py::arg("settle"))
      .def(
          "expect",
          [](const korctl::Session& s, const std::string& pattern, bool afterInput, bool exact, bool fromStart,
             long long cursor, double timeout) {
            korctl::ExpectOptions options;
            options.afterInput = afterInput;
            options.exact = exact;
            options.fromStart = fromStart;
            options.cursor = cursor;
            options.timeout = timeout;
            korctl::Match match;
            check(released([&](const korctl::Cancel* cancel) {
              options.cancel = cancel;
              return s.expect(pattern, &match, options);
            }));
            return match;
          },
          py::arg("pattern"), py::arg("after_input"), py::arg("exact"), py::arg("from_start"), py::arg("cursor"),
          py::arg("timeout"))
      .def(
          "wait_quiet",
          [](const korctl::Session& s, double idle, double timeout) {
            korctl::WaitOptions options;
            options.idle = idle;
            options.timeout = timeout;
            check(released([&](const korctl::Cancel* cancel) {
              options.cancel = cancel;
              return s.waitQuiet(options);
            }));
          },
          py::arg("idle"), py::arg("timeout"))
      .def(
          "write",
          [](const korctl::Session& s, const std::string& data) {
            check(released([&](const korctl::Cancel*) { return s.write(data); }));
          },
          py::arg("data"))
      .def(
          "write_secret",
          [](const korctl::Session& s, const std::string& secret, bool allowEcho) {
            check(released([&](const korctl::Cancel*) { return s.writeSecret(secret, allowEcho); }));
          },
          py::arg("secret"), py::arg("allow_echo"))
      .def(
          "key",
          [](const korctl::Session& s, const std::vector<std::string>& keys) {
            check(released([&](const korctl::Cancel*) { return s.key(keys); }));
          },
          py::arg("keys"))
      .def(
          "screen",
          [](const korctl::Session& s, bool ansi) {
            korctl::Screen screen;
            check(released([&](const korctl::Cancel*) { return s.screen(&screen, ansi); }));
            return screen;
          },
          py::arg("ansi"))
      .def(
          "resize",
          [](const korctl::Session& s, int rows, int cols) {
            korctl::Screen took;
            check(released([&](const korctl::Cancel*) { return s.resize(rows, cols, &took); }));
            // The size comes back as a pair taken from the Screen the resize filled, not from the
            // arguments.
            return py::make_tuple(took.rows, took.cols);
          },
          py::arg("rows"), py::arg("cols"))
      .def("info",
           [](const korctl::Session& s) {
             korctl::Info info;
             check(released([&](const korctl::Cancel*) { return s.info(&info); }));
             return info;
           })
      .def(
          "kill",
          [](const korctl::Session& s, double wait) {
            check(released([&](const korctl::Cancel*) { return s.kill(wait); }));
          },
          py::arg("wait"));

  // A module-level call that lists sessions through the library; it needs no Session and runs
  // through released like every other call.
  m.def("sessions", [] {
    std::vector<korctl::SessionEntry> found;
    check(released([&](const korctl::Cancel*) { return korctl::listSessions(&found); }));
    return found;
  });
}
