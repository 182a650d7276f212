"""The installed tree: cmake --install, the manual pages against the help tables, and the
Debian package installed into a staging root, used from PATH."""
import gzip
import os
import re
import shutil
import subprocess
import tempfile

import pytest

from harness import BUILD, KOR, KORCTL, ROOT

pytestmark = pytest.mark.e2e


def help_text(*args, binary=KORCTL):
    r = subprocess.run([binary, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return r.stdout.decode()


def commands():
    """The command words of the overview, in its order."""
    return re.findall(r"^  ([a-z][a-z0-9-]*)  +[a-z]", help_text("--help"), re.M)


def options(command):
    """{option: (value placeholder or None, default or None)} from `korctl help COMMAND`
    (cxxopts prints "--cursor N", marks defaults "(default: X)" and implicit values "[=S(=X)]")."""
    text = help_text("help", command)
    found = {}
    for match in re.finditer(r"^  (?:-\w, |    )(--[a-z][a-z0-9-]*)(.*(?:\n {8,}.*)*)", text, re.M):
        rest = " ".join(match.group(2).split())
        implicit = re.match(r"\[=([^(]*)\(=([^)]*)\)\]", rest)
        placeholder = re.match(r"([^ \[]\S*)  ", match.group(2).lstrip() + "  ")
        default = re.search(r"\(default: ([^)]*)\)$", rest)
        found[match.group(1)] = (implicit.group(1) if implicit else placeholder and placeholder.group(1),
                                 implicit.group(2) if implicit else default and default.group(1))
    return found


def render(page):
    """A manual page as plain text, wide enough and unhyphenated, so that no option name or
    example is broken across lines."""
    r = subprocess.run(["man", "--nh", "--nj", "-l", page], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=dict(os.environ, MANWIDTH="250", MAN_KEEP_FORMATTING="", LC_ALL="C.UTF-8"))
    assert r.returncode == 0, r.stderr.decode()
    return re.sub(r".\x08", "", r.stdout.decode())


def sections(text):
    """{command: text} of the "korctl WORD ..." subsections of COMMANDS."""
    body = text.split("\nCOMMANDS\n", 1)[1].split("\nGLOBAL OPTIONS\n", 1)[0]
    parts = re.split(r"^   korctl ([a-z][a-z0-9-]*)\b.*$", body, flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


def entries(section):
    """{option: its paragraph} of the option entries (lines "       --name ...") of a section."""
    parts = re.split(r"^       (--[a-z][a-z0-9-]*)(?![a-z0-9-])", section, flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


def test_korctl_manual_documents_every_command_and_option():
    manual = render(os.path.join(BUILD, "man", "korctl.1"))
    documented = sections(manual)
    assert len(commands()) >= 16
    for command in commands():
        assert command in documented, f"korctl(1) has no section for {command}"
        described = entries(documented[command])
        for option, (placeholder, default) in options(command).items():
            if option == "--help":
                continue
            assert option in described, f"korctl(1) {command}: no entry for {option}"
            if placeholder is not None:  # the entry's first line names the value alike
                heading = described[option].split("\n", 1)[0]
                assert re.match(r"\[?=?\[?" + re.escape(placeholder) + r"\]?$", heading.strip()), \
                    f"korctl(1) {command} {option}: value {heading.strip()!r}, help says {placeholder}"
            if default is not None:
                assert default in described[option], f"korctl(1) {command} {option}: default {default} missing"
    for section in ("SYNOPSIS", "EXIT STATUS", "FILES", "ENVIRONMENT", "EXAMPLES"):
        assert f"\n{section}\n" in manual
    assert "~/.kor/control" in manual and "KORCTL_SESSION" in manual


def test_kor_manual_documents_every_option():
    manual = render(os.path.join(BUILD, "man", "kor.1"))
    listed = re.findall(r"^  (?:-\w, )?(--[a-z][a-z0-9-]*)", help_text("--help", binary=KOR), re.M)
    assert "--scrollback" in listed and "--version" in listed
    described = re.findall(r"^       (?:-\w, )?(--[a-z][a-z0-9-]*)", manual.split("\nOPTIONS\n", 1)[1], re.M)
    for option in listed:
        assert option in described, f"kor(1): no entry for {option}"
    version = help_text("--version")
    assert help_text("--version", binary=KOR) == version.replace("korctl", "kor", 1) and version.startswith("korctl ")


# The order of the sections man-pages(7) gives; sections of a page's own (COMMANDS) may come
# between them.
SECTION_ORDER = ["NAME", "SYNOPSIS", "CONFIGURATION", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "RETURN VALUE",
                 "ERRORS", "ENVIRONMENT", "FILES", "ATTRIBUTES", "VERSIONS", "STANDARDS", "HISTORY", "NOTES",
                 "CAVEATS", "BUGS", "EXAMPLES", "AUTHORS", "REPORTING BUGS", "COPYRIGHT", "SEE ALSO"]


def literal_examples(source):
    """The examples of an scdoc source as the reader must see them: each line of a ``` block,
    and each bold span that holds a command line (*korctl ...*), its escapes undone. A span ends
    at the first unescaped * that no word character, quote or * follows, so an unescaped ** in
    it stays in the example and the rendered page must show it."""
    examples = []
    for block in re.findall(r"^```\n(.*?)^```", source, re.M | re.S):
        examples += [line.strip() for line in block.splitlines() if line.strip()]
    text = " ".join(re.sub(r"^```\n.*?^```", "", source, flags=re.M | re.S).split())
    for start in re.finditer(r"(?<![\w\\*])\*(?=korctl |kor )", text):
        i, span = start.end(), ""
        while i < len(text):
            if text[i] == "\\" and i + 1 < len(text):
                span += text[i + 1]
                i += 2
                continue
            if text[i] == "*" and not re.match(r"[\w*']", text[i + 1:i + 2]):
                examples.append(span)
                break
            span += text[i]
            i += 1
    return examples


@pytest.mark.parametrize("page", ["korctl", "kor"])
def test_manual_page_renders_as_written(page):
    """mandoc finds no error, man no warning, the sections come in the usual order, and every
    literal example reads in the rendered page exactly as in the source."""
    path = os.path.join(BUILD, "man", page + ".1")
    r = subprocess.run(["mandoc", "-T", "lint", "-W", "error", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert (r.returncode, r.stdout) == (0, b""), r.stdout.decode()
    r = subprocess.run(["man", "--warnings", "-l", path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       env=dict(os.environ, LC_ALL="C.UTF-8"))
    assert (r.returncode, r.stderr) == (0, b"")
    text = render(path)
    headings = [h for h in re.findall(r"^([A-Z][A-Z ]*[A-Z])$", text, re.M) if h in SECTION_ORDER]
    assert headings == sorted(headings, key=SECTION_ORDER.index)
    flowing = " ".join(text.split())
    with open(os.path.join(ROOT, "man", page + ".1.scd")) as scd:
        source = scd.read()
    examples = literal_examples(source)
    assert len(examples) >= (20 if page == "korctl" else 0)
    for example in examples:
        assert " ".join(example.split()) in flowing, f"{page}(1) renders {example!r} otherwise"


def test_literal_examples_keep_formatting_characters():
    """The reading of examples itself: the span that once lost its ** is read whole."""
    source = "so *korctl writeln py '2**100'; korctl expect py x* never, and *korctl a \\*b* too\n"
    assert literal_examples(source) == ["korctl writeln py '2**100'; korctl expect py x", "korctl a *b"]


def exit_statuses(text):
    """[(status, meaning)] from lines "  STATUS  MEANING"."""
    return [(m.group(1), " ".join(m.group(2).split())) for m in re.finditer(r"^ +(\d+|N) +(\S.*)$", text, re.M)]


def test_exit_statuses_in_help_and_manual_agree():
    """Each command's exit statuses, from the table beside the command table (its help), are
    the ones korctl(1) lists under EXIT STATUS, with the same meanings."""
    manual = render(os.path.join(BUILD, "man", "korctl.1"))
    section = manual.split("\nEXIT STATUS\n", 1)[1].split("\nENVIRONMENT\n", 1)[0]
    parts = re.split(r"^       ([a-z]+)$", section, flags=re.M)
    documented = {command: exit_statuses(body) for command, body in zip(parts[1::2], parts[2::2])}
    assert list(documented) == commands()
    for command in commands():
        for asked in (["help", command], [command, "--help"]):
            helped = exit_statuses(help_text(*asked).split("\nExit status:\n", 1)[1])
            assert helped and documented[command] == helped, asked


def check_session_unit(unit, korctl, root=""):
    """The example user unit starts and stops its session with the korctl installed beside it
    (root + korctl, seen from a staging root), as a forking service: korctl open returns
    leaving the session's daemon, which a service of the default type would take down with it."""
    with open(root + unit) as f:
        text = f.read()
    settings = dict(re.findall(r"^(\w+)=(.*)$", text, re.M))
    assert settings["Type"] == "forking"
    assert settings["ExecStart"] == korctl + " open %i localhost"
    assert settings["ExecStop"] == korctl + " kill %i --wait=10"
    assert os.access(root + korctl, os.X_OK), korctl
    recipe = re.search(r"^#\s+(systemd-run .*)$", text, re.M).group(1).split()
    assert "-p" in recipe and recipe[recipe.index("-p") + 1] == "Type=forking", recipe
    assert "@" not in text.replace("korctl-session@", "").replace("%i", ""), "a placeholder left unfilled"
    if not root and shutil.which("systemd-analyze"):  # systemd's own reading of it, offline
        with tempfile.TemporaryDirectory() as units:
            instance = os.path.join(units, "korctl-session@dev.service")
            with open(instance, "w") as f:
                f.write(text)
            r = subprocess.run(["systemd-analyze", "verify", "--man=no", instance], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
            assert r.returncode == 0, r.stdout.decode()


def test_install_tree(installed, tmp_path):
    """Programs, pages and completions land where man and the shells look for them, and the
    installed programs do the main job."""
    want = ["bin/korctl", "bin/kor", "share/man/man1/korctl.1.gz", "share/man/man1/kor.1.gz",
            "share/bash-completion/completions/korctl", "share/zsh/site-functions/_korctl",
            "share/fish/vendor_completions.d/korctl.fish", "share/korctl/korctl-complete",
            "share/korctl/web/index.html", "share/korctl/web/xterm.js.gz"]
    for path in want:
        assert os.path.isfile(os.path.join(installed, path)), path
    for program in ("bin/korctl", "bin/kor", "share/korctl/korctl-complete"):
        assert os.access(os.path.join(installed, program), os.X_OK), program
    # Installed stripped: no debugging information or symbol table to carry around.
    described = subprocess.run(["file", "-b", "-L", os.path.join(installed, "bin/korctl")],
                               stdout=subprocess.PIPE).stdout.decode()
    assert "ELF" in described and "not stripped" not in described and "debug_info" not in described, described
    # `man korctl` finds the installed page through the prefix's bin directory on PATH.
    r = subprocess.run(["man", "-w", "korctl"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       env=dict(os.environ, PATH=os.path.join(installed, "bin") + ":/usr/bin:/bin",
                                MANPATH=""))
    assert r.stdout.decode().strip() == os.path.join(installed, "share/man/man1/korctl.1.gz"), r.stderr
    with gzip.open(os.path.join(installed, "share/man/man1/korctl.1.gz")) as page:
        assert b"korctl run" in page.read()
    check_session_unit(os.path.join(installed, "share/doc/korctl/examples/korctl-session@.service"),
                       os.path.join(installed, "bin/korctl"))
    main_job(os.path.join(installed, "bin"), tmp_path)


def test_debian_packages_pass_lintian(packages):
    """No error and no warning, pedantic checks included; informational tags may remain."""
    r = subprocess.run(["lintian", "-EIL", "+pedantic", "--tag-display-limit", "0", *packages.values()],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    report = r.stdout.decode()
    assert not re.search(r"^[EW]: ", report, re.M), report
    summaries = set()
    for package in packages.values():
        fields = run("dpkg-deb", "-f", package, "Maintainer", "Homepage", "Description")
        assert re.search(r"^Homepage: https?://", fields, re.M) and "@localhost" not in fields
        assert re.search(r"^ \.$", fields, re.M)  # a description of more than one paragraph
        summaries.add(re.search(r"^Description: (.*)$", fields, re.M).group(1))
    assert len(summaries) == len(packages)


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    """The Debian packages of the build by name, made by cpack into a private directory: the
    programs, the client library, its development files and its Python module."""
    out = tmp_path_factory.mktemp("deb")
    r = subprocess.run(["cpack", "-G", "DEB", "-B", str(out)], cwd=BUILD, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    assert r.returncode == 0, r.stdout.decode()
    debs = {name.split("_")[0]: os.path.join(out, name) for name in os.listdir(out) if name.endswith(".deb")}
    assert sorted(debs) == ["korctl", "libkorctl-dev", "libkorctl1", "python3-korctl"]
    return debs


@pytest.fixture(scope="module")
def package(packages):
    return packages["korctl"]


def run(*args, **kwargs):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    assert r.returncode == 0, (args, r.stderr.decode())
    return r.stdout.decode()


def staging_root(path, packages):
    """An empty dpkg root whose database holds this machine's records of packages, so dpkg
    checks the package's dependencies against what is really installed here."""
    admin = os.path.join(path, "var", "lib", "dpkg")
    for sub in ("updates", "info", "triggers"):
        os.makedirs(os.path.join(admin, sub))
    with open(os.path.join(admin, "status"), "w") as status:
        for name in packages:
            status.write(run("dpkg-query", "-s", name).rstrip("\n") + "\n\n")
    open(os.path.join(admin, "available"), "w").close()
    return path


def depends(deb):
    field = run("dpkg-deb", "-f", deb, "Depends")
    return [re.match(r"\s*([a-z0-9.+-]+)", alternative).group(1) for alternative in field.split(",")]


def package_of(path):
    """The installed package that owns a file, under its own path or its merged-/usr twin."""
    for candidate in (path, re.sub(r"^/usr/", "/", path), "/usr" + path):
        owner = subprocess.run(["dpkg", "-S", candidate], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if owner.returncode == 0:
            return owner.stdout.decode().split(":")[0]
    raise AssertionError(f"no package owns {path}")


def tempfile_home():
    return tempfile.mkdtemp(prefix="k", dir="/tmp")  # short: socket paths are limited


def main_job(bindir, tmp_path):
    """The main job with the programs of bindir from PATH (a decoy kor earlier on PATH is
    passed over): open a local session, run a command with its output and status, kill it.
    Returns the environment it used."""
    decoy = tmp_path / "decoy"
    decoy.mkdir()
    (decoy / "kor").write_text("#!/bin/sh\nexit 9\n")
    (decoy / "kor").chmod(0o755)
    home = tempfile_home()
    env = dict(os.environ, HOME=home, PATH=f"{decoy}:{bindir}:/usr/bin:/bin", LC_ALL="C.UTF-8")
    try:
        run("korctl", "open", "job", "localhost", "--shell", "/bin/bash", env=env, timeout=30)
        r = subprocess.run(["korctl", "run", "job", 'echo "hello from $KORCTL_SESSION"; (exit 3)'],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=60)
        assert (r.returncode, r.stdout, r.stderr) == (3, b"hello from job\r\n", b"")
        pid = re.search(r"^pid=(\d+)$", run("korctl", "info", "job", env=env), re.M).group(1)
        # kor is korctl under another name (a link to it when installed).
        assert os.readlink(f"/proc/{pid}/exe") == os.path.realpath(os.path.join(bindir, "kor"))
        with open(f"/proc/{pid}/comm") as comm:
            assert comm.read() == "kor\n"
        run("korctl", "kill", "job", "--wait=10", env=env, timeout=30)
    finally:
        subprocess.run(["korctl", "kill", "job"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(home, ignore_errors=True)
    return env


def test_debian_package_installs_and_runs_the_main_job(package, tmp_path):
    version = re.search(r"korctl version (\S+)", run(KORCTL, "--version")).group(1)
    arch = run("dpkg", "--print-architecture").strip()
    assert os.path.basename(package) == f"korctl_{version}_{arch}.deb"
    root = staging_root(str(tmp_path / "root"), depends(package))
    run("dpkg", "--root=" + root, "--log=/dev/null", "-i", package)  # fails on an unmet dependency
    usr = os.path.join(root, "usr")
    listed = run("dpkg", "--root=" + root, "-L", "korctl").split()
    doc = "/usr/share/doc/korctl/"
    for path in ("/usr/bin/korctl", "/usr/bin/kor", "/usr/share/man/man1/korctl.1.gz",
                 "/usr/share/man/man1/kor.1.gz", "/usr/share/bash-completion/completions/korctl",
                 "/usr/share/zsh/vendor-completions/_korctl", "/usr/share/fish/vendor_completions.d/korctl.fish",
                 doc + "copyright", doc + "changelog.gz", doc + "README.md.gz", doc + "examples/korctl-session@.service",
                 *(f"/usr/share/korctl/web/{page}" for page in ("index.html", "app.js", "app.css", "xterm.js.gz",
                                                                "xterm.css.gz"))):
        assert path in listed and os.path.isfile(root + path), path
    assert os.readlink(root + "/usr/bin/kor") == "korctl"
    check_session_unit(doc + "examples/korctl-session@.service", "/usr/bin/korctl", root)
    # Installed-Size counts the link once, as dpkg does: files in whole KiB, links and directories 1.
    kib = sum(1 if os.path.islink(p) or os.path.isdir(p) else -(-os.path.getsize(p) // 1024)
              for d, dirs, files in os.walk(os.path.join(root, "usr")) for p in [d] + [os.path.join(d, f) for f in files])
    assert int(run("dpkg-deb", "-f", package, "Installed-Size")) == kib
    with open(root + doc + "copyright") as copyright:
        assert copyright.readline().startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/")
    with gzip.open(root + doc + "changelog.gz", "rt") as changelog:
        assert changelog.readline().startswith(f"korctl ({version}) ")

    # Every shared library the programs link comes from a package the package depends on.
    needed = set()
    for program in (os.path.join(usr, "bin", "korctl"), os.path.join(usr, "bin", "kor")):
        direct = re.findall(r"\(NEEDED\).*\[(.*)\]", run("readelf", "-d", program))
        listing = run("ldd", program)
        paths = dict(re.findall(r"^\s*(\S+) => (/\S+)", listing, re.M))
        # The dynamic loader (needed directly once libstdc++ is linked in) is listed by path alone.
        paths.update((os.path.basename(p), p) for p in re.findall(r"^\s*(/\S+) \(", listing, re.M))
        for library in direct:
            needed.add(package_of(paths[library]))
    assert "libc6" in needed  # libstdc++ is linked in
    assert needed <= set(depends(package)), needed - set(depends(package))

    env = main_job(os.path.join(usr, "bin"), tmp_path)

    # man and bash-completion find their files through the root's PATH and data directory.
    page = run("man", "-w", "korctl", env=dict(env, MANPATH="")).strip()
    assert page == os.path.join(usr, "share/man/man1/korctl.1.gz")
    bash = ("source /usr/share/bash-completion/bash_completion; __load_completion korctl || exit 3;"
            " COMP_WORDS=(korctl re); COMP_CWORD=1; _korctl; echo ${COMPREPLY[*]}")
    assert sorted(run("bash", "--norc", "-c", bash, env=dict(env, XDG_DATA_DIRS=usr + "/share")).split()) == [
        "read", "record", "resize", "result"]

    run("dpkg", "--root=" + root, "--log=/dev/null", "-r", "korctl")
    left = [os.path.join(d, f) for d, _, files in os.walk(usr) for f in files]
    assert left == []


def test_library_packages_install_and_serve_a_python_script(packages, tmp_path):
    """All four packages install together into a root (every dependency met); the Python module
    there finds its library in the root and drives a session of the root's kor."""
    needed = set()
    for deb in packages.values():
        needed |= {name for name in depends(deb) if not name.startswith(("korctl", "libkorctl"))}
    root = staging_root(str(tmp_path / "root"), sorted(needed))
    run("dpkg", "--root=" + root, "--log=/dev/null", "-i", *packages.values())
    usr = os.path.join(root, "usr")
    listed = run("dpkg", "--root=" + root, "-L", "libkorctl-dev").split()
    assert "/usr/include/korctl/korctl.h" in listed
    assert any(p.endswith("/pkgconfig/korctl.pc") for p in listed)
    home = tempfile_home()
    env = dict(os.environ, HOME=home, PATH=os.path.join(usr, "bin") + ":/usr/bin:/bin", LC_ALL="C.UTF-8",
               PYTHONPATH=os.path.join(usr, "lib", "python3", "dist-packages"))
    script = ("import korctl\n"
              "with korctl.Session.open('pkg', shell='/bin/bash') as s:\n"
              "    r = s.run('echo from $KORCTL_SESSION; (exit 5)')\n"
              "    print(repr(r.output), r.exit_status, korctl.__file__)\n")
    try:
        out = run("/usr/bin/python3", "-c", script, env=env, timeout=60)
    finally:
        subprocess.run([os.path.join(usr, "bin", "korctl"), "kill", "pkg"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(home, ignore_errors=True)
    assert out == f"'from pkg\\r\\n' 5 {usr}/lib/python3/dist-packages/korctl/__init__.py\n"
