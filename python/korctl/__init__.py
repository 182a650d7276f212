"""Drive korctl's terminal sessions from Python: one import, objects and exceptions, no
process per call.

    import korctl
    with korctl.Session.open("dev", shell="/bin/bash") as s:
        r = s.run("make -j2")
        print(r.output, r.exit_status)

Every call that fails raises a KorctlError subclass named for what went wrong (TimedOut,
Ended, Unreachable, ...). Calls let go of the interpreter's lock while they wait, and Ctrl-C
interrupts a wait in the main thread (KeyboardInterrupt, or the program's own SIGINT handler
runs and the call raises Cancelled).
"""
from typing import Iterator, Optional, Sequence

from . import _korctl
from ._korctl import Chunk, Info, Match, RunResult, Screen, SessionEntry

__version__ = _korctl.__version__
__all__ = ["Session", "sessions", "RunResult", "Chunk", "Match", "Screen", "Info", "SessionEntry",
           "KorctlError", "Unreachable", "Ended", "Foreign", "ConnectionBroken", "NotAnswering", "Refused",
           "Unsupported", "UsageError", "LoginPrompt", "TimedOut", "Cancelled", "OtherProgram", "Parked",
           "NoMarks"]


class KorctlError(Exception):
    """A call on a session that did not get its result. kind is korctl's name for what went
    wrong ("timed_out", ...), session the session concerned, and result a run's result where
    the call was a run (what the command printed until then)."""
    kind = "failed"

    def __init__(self, message: str, session: str = "", result: Optional[RunResult] = None):
        super().__init__(message)
        self.message = message
        self.session = session
        self.result = result


class Unreachable(KorctlError):
    """Nothing accepts connections at the session's socket: no such session."""
    kind = "unreachable"


class Ended(KorctlError):
    """The session has ended (its shell exited); the message says why."""
    kind = "ended"


class Foreign(KorctlError):
    """A daemon of another user listens at the session's socket; nothing was sent."""
    kind = "foreign"


class ConnectionBroken(KorctlError):
    """The exchange with the session's daemon broke off."""
    kind = "io"


class NotAnswering(KorctlError):
    """The daemon took the request but did not answer in time (stopped, or overloaded)."""
    kind = "not_answering"


class Refused(KorctlError):
    """The daemon refused the request, or a secret would have shown: nothing was sent."""
    kind = "refused"


class Unsupported(KorctlError):
    """The daemon does not serve the request (an older daemon)."""
    kind = "unsupported"


class UsageError(KorctlError, ValueError):
    """A value the call cannot use: an unknown key name, a session name that is not allowed."""
    kind = "usage"


class LoginPrompt(KorctlError):
    """The session waits at a login prompt (answer it with write_secret)."""
    kind = "login_prompt"


class TimedOut(KorctlError, TimeoutError):
    """The time limit passed; a run's result holds what the command printed until then."""
    kind = "timed_out"


class Cancelled(KorctlError):
    """The wait was called off."""
    kind = "cancelled"


class OtherProgram(KorctlError):
    """run typed nothing: a program other than the shell has the terminal (result.foreground)."""
    kind = "other_program"


class Parked(KorctlError):
    """run left the shell at a continuation prompt (an unfinished command line); interrupted."""
    kind = "parked"


class NoMarks(KorctlError):
    """run with OSC 133 framing in a shell that shows no marks."""
    kind = "no_marks"


_ERRORS = {cls.kind: cls for cls in KorctlError.__subclasses__()}


def _error_for(kind: str, message: str, session: str, result: Optional[RunResult]) -> KorctlError:
    return _ERRORS.get(kind, KorctlError)(message, session, result)


class Session:
    """A session by name (or the path of its control socket). Session(name) sends nothing;
    Session.open starts the session unless it runs. As a context manager, a session that
    Session.open started is killed at the end of the block (one that ran already is left
    running)."""

    def __init__(self, name: str):
        self._session = _korctl.Session(name)
        self._owned = False

    @classmethod
    def open(cls, name: str, host: str = "localhost", *, shell: str = "", agent_env: bool = False,
             kor_args: Sequence[str] = ()) -> "Session":
        session = cls.__new__(cls)
        session._session, session._owned = _korctl.Session.open(name, host, shell, agent_env, list(kor_args))
        return session

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc) -> None:
        if self._owned:
            try:
                self._session.kill(5.0)
            except KorctlError:
                pass

    def __repr__(self) -> str:
        return f"<korctl.Session {self.name!r}>"

    @property
    def name(self) -> str:
        return self._session.name

    def run(self, command: str, *, timeout: float = 60, framing: str = "auto", detach: bool = False) -> RunResult:
        """Runs one shell command; its output verbatim and exit status. A failing command is a
        result with its exit status; a run that could not get one raises (TimedOut, ...)."""
        return self._session.run(command, timeout, framing, detach)

    def result(self, handle: str, *, wait: float = 0, interrupt: bool = False) -> RunResult:
        """Collects a detached run by its handle (ended False while it still runs)."""
        return self._session.result(handle, wait, interrupt)

    def read(self, cursor: int = -1, *, strip: bool = False, wait: float = 0, settle: float = 0) -> Chunk:
        """The output kept from cursor (-1: the oldest), without consuming it."""
        return self._session.read(cursor, strip, wait, settle)

    def follow(self, cursor: int = -1, *, strip: bool = False) -> Iterator[Chunk]:
        """Each piece of output as it comes, from cursor on, until the session's shell ends."""
        while True:
            chunk = self._session.read(cursor, strip, 10.0, 0.0)
            if chunk.data or chunk.gap or chunk.ended:
                yield chunk
            if chunk.ended:
                return
            cursor = chunk.next_cursor

    def lines(self, cursor: int = -1) -> Iterator[str]:
        """The output's lines as they come (stripped of escape sequences), until the shell ends."""
        pending = ""
        for chunk in self.follow(cursor, strip=True):
            pending += chunk.text
            *whole, pending = pending.split("\n")
            yield from whole
        if pending:
            yield pending

    def expect(self, pattern: str, *, after_input: bool = False, exact: bool = False, from_start: bool = False,
               cursor: int = -1, timeout: float = 30) -> Match:
        """Waits until pattern (a regular expression, or a text with exact) shows in the output:
        from the head, from cursor, from where the last input went in (after_input), or from the
        oldest output kept (from_start)."""
        return self._session.expect(pattern, after_input, exact, from_start, cursor, timeout)

    def wait_quiet(self, idle: float = 0.5, timeout: float = 30) -> None:
        """Waits until no output came for idle seconds (TimedOut when it does not settle)."""
        self._session.wait_quiet(idle, timeout)

    def write(self, text: str) -> None:
        """Types text as it is."""
        self._session.write(text)

    send = write

    def sendline(self, line: str = "") -> None:
        """Types a line: the text and a line feed."""
        self._session.write(line + "\n")

    writeln = sendline

    def write_secret(self, secret: str, *, allow_echo: bool = False) -> None:
        """Types a secret line (a password) that the daemon keeps out of its records; refused
        (Refused, nothing sent) while the terminal would show it, unless allow_echo."""
        self._session.write_secret(secret, allow_echo)

    def send_keys(self, *keys: str) -> None:
        """Presses named keys: "enter", "up", "interrupt", "eof", "^X", "f5", ..."""
        self._session.key(list(keys))

    key = send_keys

    def screen(self, *, ansi: bool = False) -> Screen:
        """The screen as the session's terminal shows it now (str() gives its rows)."""
        return self._session.screen(ansi)

    def resize(self, rows: int, cols: int) -> tuple:
        """Sets the terminal's size; the (rows, cols) it took."""
        return self._session.resize(rows, cols)

    def info(self) -> Info:
        """The session's status record, typed."""
        return self._session.info()

    def kill(self, wait: float = 0) -> None:
        """Force-stops the session; with wait, until it has gone."""
        self._session.kill(wait)


def sessions() -> list:
    """This user's sessions, sorted by name."""
    return _korctl.sessions()
