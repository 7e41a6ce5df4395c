#!/usr/bin/python3
"""quillhost.exe where a Windows user runs it (the Windows leg, under Wine).

    quillhost_windows_console_test.py WINE_RUN WORK COMMAND PLUGIN CODE_PAGES CTRL_C INSTALLING

COMMAND and PLUGIN (the shipped quillhost.exe and Quillbank.x32) are copied
into WORK/Łukasz Żółć/narzędzia, as a user unpacks the zip into a folder of
that name, beside CODE_PAGES (console_code_pages.exe) and CTRL_C
(console_ctrl_c.exe). Everything runs in a Wine prefix of WORK's own,
twice: with the ANSI code page 1250 of a Polish Windows (OEM 852) and with
the 1252 of an English one (OEM 437). Wine takes
both from the locale in LC_ALL; the locales are compiled into WORK/locales
(localedef, LOCPATH), so that nothing of the machine's changes, and the
Unix side stays UTF-8 whatever Windows code page is in force.

At a real console (cmd.exe under a pseudo-terminal, lines typed as a user
types them) with the console's code pages set to 852 and then 1250, the
README's first command must show "ZAŻÓŁĆ GĘŚLĄ JAŹŃ" as the terminal gets it,
and the console's code pages must be the same afterwards. From the folder:
--version and its path, --library NAME of a folder holding another build
(a copy whose version text is patched to 1.0.0.1X, so that the value tells
which file loaded) and of a folder holding none, a script saved as Notepad
saves "Unicode". Keys at quillhost.exe's console: Ctrl-Z then Enter at the
prompt ends the session; Ctrl-C while a line runs drops its
value and keep the session, and a second one during the line ends it with
status 130, the console's code pages as they were. Wine's console turns
neither the terminal's Ctrl-Z byte nor its Ctrl-C byte into what a Windows
console makes of the key: the terminal's signal keys are turned off, so
that Ctrl-Z reaches the console as a key, and Ctrl-C is pressed by
console_ctrl_c.exe (the console's control event, as a Windows
console sends it). And the .bat example of INSTALLING (docs/installing.md),
run by cmd.exe, prints what the text says.
Exit status 0 when everything holds; each failure is one line.
"""
import os
import fcntl
import re
import select
import shutil
import struct
import subprocess
import sys
import termios
import time

WINE_RUN, WORK, COMMAND, PLUGIN, CODE_PAGES, CTRL_C, INSTALLING = sys.argv[1:8]
PREFIX = os.path.join(WORK, "wineprefix")
LOCALES = os.path.join(WORK, "locales")
HOME = os.path.join(WORK, "Łukasz Żółć")
TOOLS = os.path.join(HOME, "narzędzia")
OTHER = os.path.join(HOME, "inny build")
EMPTY = os.path.join(HOME, "pusty")
KEYS = os.path.join(WORK, "keys")  # where console_ctrl_c.exe takes the keys asked for
LONG = os.path.join(WORK, "long.qbd")  # the data file of the long line
FIRST = 'quillhost.exe -e "Quillbank_toUpper(\\"zażółć gęślą jaźń\\")"'
UPPER = '"ZAŻÓŁĆ GĘŚLĄ JAŹŃ"'

failures = []
checks = [0]


def check(ok, what):
    checks[0] += 1
    if not ok:
        failures.append(what)
        print("FAILED: " + what, flush=True)


def environment(locale):
    env = dict(os.environ)
    for name in list(env):
        if name == "LANG" or name == "LANGUAGE" or name.startswith("LC_"):
            del env[name]
    env.update(LC_ALL=locale, LOCPATH=LOCALES)
    return env


def windows_path(unix):
    return "Z:" + unix.replace("/", "\\")


def shown(data):
    """What the terminal shows of Wine's console output: the cursor moves
    right stand for blanks, other control sequences show nothing."""
    data = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or b"1"), data)
    data = re.sub(rb"\x1b\][^\x07]*\x07|\x1b\[[0-9;?]*[A-Za-z]|\x1b[=>]", b"", data)
    return data.decode("utf-8", "replace").replace("\r", "")


class Console:
    """cmd.exe at a pseudo-terminal: lines typed, the screen's text read."""

    def __init__(self, env, cwd, program=("cmd",)):
        self.master, slave = os.openpty()
        # Wide enough that no line of the folder's long prompt wraps.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 400, 0, 0))
        self.process = subprocess.Popen([WINE_RUN, PREFIX] + list(program), stdin=slave, stdout=slave, stderr=slave,
                                        env=env, cwd=cwd, start_new_session=True)
        os.close(slave)
        self.data = b""

    def read_until(self, ending, since=0, seconds=30):
        """Reads until the screen, past its first `since` characters, holds
        a line's end and ends with `ending` (a prompt, or one of a tuple)."""
        end = time.time() + seconds
        while time.time() < end:
            text = shown(self.data)[since:]
            if (since == 0 or "\n" in text) and text.rstrip(" ").endswith(ending):
                return True
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if ready:
                try:
                    piece = os.read(self.master, 65536)
                except OSError:
                    return False
                if not piece:
                    return False
                self.data += piece
        return False

    def wait_for_reader(self, seconds=30):
        """Until the console reads keys: Wine's console takes the terminal
        out of line mode when a program reads from it, and a key typed
        before that would be the terminal's own."""
        end = time.time() + seconds
        while time.time() < end and termios.tcgetattr(self.master)[3] & termios.ICANON:
            time.sleep(0.05)

    def type(self, line, ending=">", during=None):
        """Types a line once the prompt shows (then calls `during`, while it
        runs); answers what it printed."""
        before = len(shown(self.data))
        self.wait_for_reader()
        os.write(self.master, line.encode("utf-8") + b"\r")
        if during is not None:
            during()
        ok = self.read_until(ending, before)
        check(ok, "no prompt after typing %r at the console; the screen:\n%s" % (line, shown(self.data)))
        return shown(self.data)[before:]

    def keys_to_the_console(self):
        """From now on the terminal hands Ctrl-Z and Ctrl-C to Wine's console
        as keys, as a Windows console gets them. Wine leaves the terminal's
        signal keys on (Ctrl-Z would stop Wine at a shell's terminal), and
        with no foreground process group to signal here the terminal would
        drop them."""
        attributes = termios.tcgetattr(self.master)
        attributes[3] &= ~termios.ISIG
        termios.tcsetattr(self.master, termios.TCSANOW, attributes)

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, 9)
            self.process.wait()
        os.close(self.master)

    def close(self):
        os.write(self.master, b"exit\r")
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, 9)
            self.process.wait()
        os.close(self.master)


def output_lines(typed):
    """The lines a typed command printed: without its echo and the prompt after."""
    lines = [l.rstrip(" ") for l in typed.split("\n")[1:-1]]
    while lines and not lines[-1]:
        lines.pop()  # cmd.exe's blank line before its prompt
    return lines


def at_the_console(locale, ansi):
    console = Console(environment(locale), TOOLS)
    check(console.read_until(">"), "cmd.exe showed no prompt: " + shown(console.data))
    for code_page in ("852", "1250"):
        console.type("chcp " + code_page)
        before = output_lines(console.type("console_code_pages.exe"))
        printed = output_lines(console.type(FIRST))
        after = output_lines(console.type("console_code_pages.exe"))
        check(printed == [UPPER], "ANSI %s, console %s: the README's first command showed %r" %
              (ansi, code_page, printed))
        check(before == after and before[:1] == ["output code page %s, input code page %s" % (code_page, code_page)],
              "ANSI %s: the console's code pages were %r before quillhost.exe and %r after" % (ansi, before, after))
    # The path, as the console shows it.
    version = output_lines(console.type("quillhost.exe --version"))
    check(len(version) == 3 and version[1].startswith("plug-in " + windows_path(TOOLS) + "\\Quillbank.x32: "),
          "ANSI %s: --version at the console printed %r" % (ansi, version))
    # Lines typed at quillhost's own prompt (read through the console as UTF-16).
    console.type("quillhost.exe", ending="quillhost>")
    console.type('x = "żółw"', ending="quillhost>")
    shown_value = output_lines(console.type("Quillbank_toUpper(x)", ending="quillhost>"))
    check(shown_value == ['"ŻÓŁW"'], "ANSI %s: a line typed at the prompt printed %r" % (ansi, shown_value))
    # Ctrl-Z then Enter ends the session, and nothing of its line is left
    # for cmd.exe (which would show its prompt twice).
    console.wait_for_reader()
    console.keys_to_the_console()
    since = len(shown(console.data))
    console.type("\x1a")
    status = output_lines(console.type("echo %errorlevel%"))
    after = shown(console.data)[since:]
    check(status == ["0"] and after.count(windows_path(TOOLS) + ">") == 2,
          "ANSI %s: Ctrl-Z then Enter at quillhost's prompt, then echo %%errorlevel%%, showed %r" % (ansi, after))
    console.close()


def press_ctrl_c():
    """Ctrl-C at the console, through console_ctrl_c.exe: its control event
    for every process in the console, as the console sends it. Answers once
    the key was taken."""
    asked = os.path.join(KEYS, "ctrl-c")
    open(asked, "w").close()
    end = time.time() + 30
    while os.path.exists(asked) and time.time() < end:
        time.sleep(0.001)
    check(not os.path.exists(asked), "console_ctrl_c.exe never took the Ctrl-C")
    check(not os.path.exists(asked + ".failed"), "console_ctrl_c.exe could not send the Ctrl-C")


def long_line(round):
    """A line that keeps [round, hash, hash] under h, loading and hashing the
    long file twice: long enough that a key pressed just after Enter comes
    while it runs."""
    load = 'Quillbank_Hash(Quillbank_loadData("%s"), 1)' % windows_path(LONG).replace("\\", "\\\\")
    return "h = [%d, %s, %s]" % (round, load, load)


def with_keys(locale):
    """quillhost.exe under console_ctrl_c.exe as the console's program, its
    code pages 1250 (not the OEM one that the console starts with)."""
    console = Console(environment(locale), TOOLS,
                      (os.path.join(TOOLS, "console_ctrl_c.exe"), "1250", windows_path(KEYS), "quillhost.exe"))
    check(console.read_until("quillhost>"), "quillhost.exe showed no prompt: " + shown(console.data))
    return console


# Searched, not matched from the line's start: Wine repaints the console
# with cursor moves that shown() drops, so what was on that screen line
# before (a bit of the prompt) can stand in front of it.
AFTER = re.compile(r"status (\d+), output code page 1250, input code page 1250$")


def ended(console, status, what):
    """The session ended with `status`, the console's code pages as before."""
    console.read_until("1250\n")
    try:
        console.process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        pass
    last = [l.strip(" ") for l in shown(console.data).split("\n") if l.strip(" ")][-1:]
    found = AFTER.search(last[0]) if last else None
    check(console.process.returncode == 0 and found is not None and found.group(1) == status,
          "%s: console_ctrl_c.exe ended with %r, last %r, not status %s and the console's code pages 1250" %
          (what, console.process.returncode, last, status))
    console.kill()


def ctrl_c_at_the_console(locale, ansi):
    """Ctrl-C while a line runs. Each line pressed into has its
    value dropped ("interrupted": h keeps the round before), or the key came
    when the line was done and it ran whole. Either way x stays, and every
    hash is the same whole value."""
    console = with_keys(locale)
    console.type("x = 5", ending="quillhost>")
    console.type("h = 0", ending="quillhost>")
    kept, interrupted, hashes = 0, 0, set()
    for round in range(1, 9):
        ran = console.type(long_line(round), ending="quillhost>", during=lambda: (time.sleep(0.03), press_ctrl_c()))
        # "^C": the key came while quillhost.exe was still reading the line,
        # and it was dropped as at the prompt.
        dropped = "interrupted" in ran or "^C" in output_lines(ran)
        interrupted += "interrupted" in ran
        if not dropped:
            kept = round
        put = output_lines(console.type("put [x, h]", ending="quillhost>"))
        if put == ["^C"]:  # the key came at the prompt, and dropped this line
            put = output_lines(console.type("put [x, h]", ending="quillhost>"))
        value = re.match(r"-- \[5, (?:0|\[(\d+), (-?\d+), (-?\d+)\])\]$", put[0] if len(put) == 1 else "")
        check(value is not None and int(value.group(1) or 0) == kept,
              "ANSI %s, Ctrl-C in round %d (%s): put [x, h] printed %r, not h of round %d" %
              (ansi, round, "interrupted" if dropped else "not interrupted", put, kept))
        if value is not None and value.group(1):
            hashes.update((value.group(2), value.group(3)))
    check(interrupted > 0, "ANSI %s: no Ctrl-C came while the line ran: %s" % (ansi, shown(console.data)[-3000:]))
    check(len(hashes) <= 1, "ANSI %s: the long line's hashes differ: %r" % (ansi, hashes))
    console.type("exit", ending="1250\n")
    ended(console, "0", "ANSI %s, exit after Ctrl-C" % ansi)
    # Two during one line end the session with 130, three times. When one
    # came after the line ended, the session goes on, and the try does not
    # count.
    shown_ending = 0
    for attempt in range(10):
        if shown_ending == 3:
            break
        console = with_keys(locale)
        console.type("x = 1", ending="quillhost>")
        ran = console.type(long_line(1), ending=("quillhost>", "1250\n"), during=lambda: (time.sleep(0.03), press_ctrl_c(), press_ctrl_c()))
        if "the session ends" not in ran:
            console.type("exit", ending="1250\n")
            console.kill()
            continue
        shown_ending += 1
        check("quillhost: Ctrl-C again while the line ran: the session ends (status 130)" in ran,
              "ANSI %s: two Ctrl-C during a line showed %r" % (ansi, ran))
        ended(console, "130", "ANSI %s, two Ctrl-C during a line" % ansi)
    check(shown_ending == 3, "ANSI %s: two Ctrl-C came during one line in only %d of 10 tries" % (ansi, shown_ending))


def run(args, cwd, locale, stdin=b""):
    return subprocess.run([WINE_RUN, PREFIX] + args, cwd=cwd, env=environment(locale), input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)


def from_the_folder(locale, ansi):
    command = os.path.join(TOOLS, "quillhost.exe")
    r = run([command, "--version"], HOME, locale)
    lines = r.stdout.decode("utf-8", "replace").splitlines()
    check(r.returncode == 0 and len(lines) == 3 and
          lines[1] == "plug-in %s\\Quillbank.x32: \"xtra Quillbank -- version 1.0.0.1d\"" % windows_path(TOOLS),
          "ANSI %s: --version to a pipe answered %d: %r %r" % (ansi, r.returncode, lines, r.stderr))
    r = run([command, "--library", "Quillbank.x32", "-e", "Quillbank_GetVersion()"], OTHER, locale)
    check(r.returncode == 0 and r.stdout == b'"xtra Quillbank -- version 1.0.0.1X"\n',
          "ANSI %s: --library Quillbank.x32 in a folder with another build printed %r %r" %
          (ansi, r.stdout, r.stderr))
    r = run([command, "--library", "Quillbank.x32", "-e", "1"], EMPTY, locale)
    err = r.stderr.decode("utf-8", "replace")
    check(r.returncode == 1 and r.stdout == b"" and
          err.startswith("quillhost: cannot load the plug-in %s\\Quillbank.x32: " % windows_path(EMPTY)),
          "ANSI %s: --library Quillbank.x32 in a folder without one answered %d: %r %r" %
          (ansi, r.returncode, r.stdout, err))
    # Notepad's "Unicode": UTF-16 LE with its mark and CR LF, under a Polish name.
    script = "s = \"źdźbło\"\r\nQuillbank_toUpper(s)\r\n"
    with open(os.path.join(HOME, "notatka żółwia.qh"), "wb") as f:
        f.write(b"\xFF\xFE" + script.encode("utf-16-le"))
    r = run([command, "notatka żółwia.qh"], HOME, locale)
    check(r.returncode == 0 and r.stdout == '"ŹDŹBŁO"\n'.encode(),
          "ANSI %s: the UTF-16 script printed %r %r" % (ansi, r.stdout, r.stderr))


def the_bat_example():
    text = open(INSTALLING, encoding="utf-8").read()
    found = re.search(r"This \.bat file prints `([^`]*)`:\n\n```\n(.*?)```", text, re.S)
    check(found is not None, "INSTALLING shows no .bat example")
    if found is None:
        return
    expected, bat = found.group(1), found.group(2)
    with open(os.path.join(TOOLS, "example.bat"), "wb") as f:
        f.write(bat.replace("\n", "\r\n").encode("ascii"))
    r = run(["cmd", "/c", "example.bat"], TOOLS, "en_US.UTF-8")
    check(r.returncode == 0 and r.stdout.replace(b"\r", b"") == (expected + "\n").encode(),
          "the .bat example printed %r %r, not %s" % (r.stdout, r.stderr, expected))


def main():
    os.makedirs(LOCALES, exist_ok=True)
    shutil.rmtree(HOME, ignore_errors=True)
    for folder in (TOOLS, OTHER, EMPTY):
        os.makedirs(folder)
    for f in (COMMAND, PLUGIN, CODE_PAGES, CTRL_C):
        shutil.copy(f, TOOLS)
    plugin = open(PLUGIN, "rb").read()
    if plugin.count(b"version 1.0.0.1d") != 1:
        print("FAILED: the plug-in's version text is not in it once: the other build cannot be made")
        return 1
    with open(os.path.join(OTHER, "Quillbank.x32"), "wb") as f:
        f.write(plugin.replace(b"version 1.0.0.1d", b"version 1.0.0.1X"))
    for locale in ("pl_PL.UTF-8", "en_US.UTF-8"):
        if not os.path.isdir(os.path.join(LOCALES, locale)):
            name, charset = locale.split(".")
            made = subprocess.run(["localedef", "-i", name, "-f", charset, os.path.join(LOCALES, locale)],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if made.returncode not in (0, 1) or not os.path.isdir(os.path.join(LOCALES, locale)):
                print("FAILED: localedef cannot make %s (Debian's locales package): %s" %
                      (locale, made.stdout.decode(errors="replace")))
                return 1
    os.makedirs(KEYS, exist_ok=True)
    # The long file: a text of 48,000,000 bytes.
    made = run([os.path.join(TOOLS, "quillhost.exe"),
                "-e", 'x = Quillbank_strReplace("aaaaaaaaaa", "a", "aaaaaaaaaa")',
                "-e", 'y = Quillbank_strReplace(x, "a", x)',
                "-e", 'y = Quillbank_strReplace(y, "a", x)',
                "-e", 'z = Quillbank_strReplace(y, "a", "Quillbank_Hash of a long text, 50 bytes a piece.")',
                "-e", 'put Quillbank_saveData("%s", z)' % windows_path(LONG).replace("\\", "\\\\")],
               WORK, "en_US.UTF-8")
    if made.stdout != b"-- 1\n":
        print("FAILED: the long file cannot be made: %r %r" % (made.stdout, made.stderr))
        return 1
    for locale, ansi in (("pl_PL.UTF-8", "1250"), ("en_US.UTF-8", "1252")):
        r = run([os.path.join(TOOLS, "console_code_pages.exe")], TOOLS, locale)
        check(("ANSI code page %s," % ansi).encode() in r.stdout, "%s gives not ANSI %s: %r" % (locale, ansi, r.stdout))
        at_the_console(locale, ansi)
        if ansi == "1250":
            ctrl_c_at_the_console(locale, ansi)
        from_the_folder(locale, ansi)
    the_bat_example()
    print("%d passed, %d failed" % (checks[0] - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
