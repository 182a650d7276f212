"""korctl run under real users' shell configurations: title-setting, right-hand and multi-line
coloured prompts, vi key bindings, unset parameters as errors, PS0, DEBUG traps, prompt
frameworks and line-redrawing plugins from Debian packages, banners and an rc file that
changes directory. Each configuration is a HOME under tests/cli/configs, enabled the way its
package documents; every run must give the command's exact output and exit status."""
import os
import shutil

import pytest

from harness import Env

pytestmark = pytest.mark.e2e

CONFIGS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "configs")


class Config:
    def __init__(self, key, shell, needs=(), fish=False):
        self.key, self.shell, self.needs, self.fish = key, shell, needs, fish


# Each key names a directory under configs/ whose files are copied into the session's HOME.
CONFIGS = [
    Config("bash-debian", "/bin/bash", needs=("/usr/share/doc/fzf/examples/key-bindings.bash",)),
    Config("bash-strict", "/bin/bash"),
    Config("bash-ps0-title", "/bin/bash"),
    Config("bash-powerline", "/bin/bash", needs=("/usr/share/powerline/bindings/bash/powerline.sh",)),
    Config("bash-liquidprompt", "/bin/bash", needs=("/usr/share/liquidprompt/liquidprompt",)),
    Config("bash-osc-cursor", "/bin/bash"),
    Config("zsh-prompt", "/usr/bin/zsh"),
    Config("zsh-plugins", "/usr/bin/zsh", needs=("/usr/share/zsh-autosuggestions/zsh-autosuggestions.zsh",
                                               "/usr/share/zsh-syntax-highlighting/zsh-syntax-highlighting.zsh",
                                               "/usr/share/doc/fzf/examples/key-bindings.zsh")),
    Config("zsh-powerlevel9k", "/usr/bin/zsh", needs=("/usr/share/powerlevel9k/powerlevel9k.zsh-theme",)),
    Config("zsh-liquidprompt", "/usr/bin/zsh", needs=("/usr/share/liquidprompt/liquidprompt",)),
    Config("zsh-kitty", "/usr/bin/zsh", needs=("/usr/lib/kitty/shell-integration/zsh/kitty-integration",)),
    Config("fish-user", "/usr/bin/fish", needs=("/usr/share/fish/vendor_functions.d/fzf_key_bindings.fish",), fish=True),
    Config("ksh93-strict", "/bin/ksh93"),
    Config("mksh-user", "/bin/mksh"),
    Config("yash-default", "/usr/bin/yash"),
    Config("yash-strict", "/usr/bin/yash"),
    Config("dash-env", "/bin/dash"),
]


def lines(text):
    return text.replace(b"\n", b"\r\n")


HEREDOC = "cat <<'EOF'\nhere $HOME `x`\n  two\nEOF"
QUOTED = r"""printf '%s\n' 'a"b' "c'd" '$HOME' '`x`' 'back\slash'"""

# (id, command, expected output, expected status); fish has no here-documents.
CASES = [
    ("lines", "echo one; echo two", lines(b"one\ntwo\n"), 0),
    ("no-output", "true", b"", 0),
    ("failing", "sh -c 'exit 42'", b"", 42),
    ("no-final-newline", "printf abc", b"abc", 0),
    ("multi-line", "echo one\necho two\nfalse", lines(b"one\ntwo\n"), 1),
    ("quoting", QUOTED, lines(b'a"b\nc\'d\n$HOME\n`x`\nback\\slash\n'), 0),
    ("unicode", "echo 'grüße ✓ 日本'", lines("grüße ✓ 日本\n".encode()), 0),
    ("long-output", "seq 1 20000", lines("".join(f"{i}\n" for i in range(1, 20001)).encode()), 0),
    ("here-document", HEREDOC, lines(b"here $HOME `x`\n  two\n"), 0),
]


@pytest.fixture(scope="module", params=CONFIGS, ids=[c.key for c in CONFIGS])
def session(request):
    config = request.param
    missing = [p for p in config.needs if not os.path.exists(p)]
    if missing:
        pytest.skip("not installed: " + ", ".join(missing))
    env = Env.create()
    files = os.path.join(CONFIGS_DIR, config.key)
    if os.path.isdir(files):  # an empty HOME (yash-default) has no directory in git
        shutil.copytree(files, env.home, dirs_exist_ok=True, symlinks=True)
    env.env["TERM"] = "xterm-256color"
    env.env.setdefault("USER", "user")  # a login sets it; bash-strict's banner needs it
    try:
        env.open("s", config.shell)
        yield env, config
    finally:
        env.close()


def run(env, cmd, *args):
    return env.korctl("run", "s", cmd, *args, "--timeout", "30", timeout=90)


@pytest.mark.parametrize("case,cmd,out,status", CASES, ids=[c[0] for c in CASES])
def test_exact_output_and_status(session, case, cmd, out, status):
    env, config = session
    if config.fish and cmd == HEREDOC:
        pytest.skip("fish has no here-documents")
    r = run(env, cmd)
    assert (r.stdout, r.returncode, r.stderr) == (out, status, b"")


def test_state_persists_between_runs(session):
    env, config = session
    r = run(env, "cd /usr/share")
    assert (r.stdout, r.returncode, r.stderr) == (b"", 0, b"")
    r = run(env, "pwd")
    assert (r.stdout, r.returncode) == (b"/usr/share\r\n", 0), r.stderr


def test_strip_leaves_plain_text(session):
    env, config = session
    r = run(env, "tput bold; echo x; tput sgr0", "--strip")
    assert (r.stdout, r.returncode) == (b"x\n", 0), r.stderr
