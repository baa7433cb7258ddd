#!/usr/bin/env python3
"""The manual pages: made from --help, complete, and clean for man.

Usage: test_man_pages.py SOURCE_DIR BIN_DIR MAN_DIR
"""

import gzip
import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE, BIN, MAN = sys.argv[1:4]
GENERATOR = os.path.join(SOURCE, "res", "linux", "man", "help-to-man.py")

# Nothing this test runs may reach the user's own files.
_HOME = tempfile.TemporaryDirectory()
os.environ.update(HOME=_HOME.name, XDG_CONFIG_HOME=os.path.join(_HOME.name, ".config"),
                  XDG_CACHE_HOME=os.path.join(_HOME.name, ".cache"),
                  XDG_DATA_HOME=os.path.join(_HOME.name, ".local", "share"),
                  XDG_STATE_HOME=os.path.join(_HOME.name, ".local", "state"))


def render(page):
    """The page as man shows it, and what man and groff complained about."""
    env = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="0")
    result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", page], capture_output=True,
                            env=env, check=True)
    return re.sub(r".\x08", "", result.stdout.decode("utf-8")), result.stderr.decode("utf-8")


def help_of(program, *args):
    result = subprocess.run([program, *args, "--help"], capture_output=True, check=True)
    return result.stdout.decode("utf-8")


def option_terms(help_text):
    return [m.group(1).strip() for m in re.finditer(r"^ +(-[^ ].*?)(?: {2,}|$)", help_text, re.M)]


class FakeProgram:
    """A script that prints a given help text for each command."""

    def __init__(self, folder, name, helps):
        self.path = os.path.join(folder, name)
        cases = "".join("  %s) cat <<'HELP'\n%sHELP\n  ;;\n" % (key or '""', text) for key, text in helps.items())
        with open(self.path, "w") as f:
            f.write('#!/bin/sh\n[ "$1" = --help ] && set -- "" --help\ncase "$1" in\n%s  *) exit 2;;\nesac\n'
                    % cases)
        os.chmod(self.path, stat.S_IRWXU)


class Generator(unittest.TestCase):
    def make(self, helps, extra="[NAME]\na program\n"):
        folder = self.enterContext(tempfile.TemporaryDirectory())
        program = FakeProgram(folder, "korvane-fake", helps)
        with open(os.path.join(folder, "fake.extra"), "w") as f:
            f.write(extra)
        page = os.path.join(folder, "fake.1")
        result = subprocess.run([sys.executable, GENERATOR, "--program", program.path, "--extra",
                                 os.path.join(folder, "fake.extra"), "--version", "1.2", "--date", "2026-01-02",
                                 "--output", page], capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        text, warnings = render(page)
        self.assertEqual(warnings, "")
        return text

    def test_a_new_command_with_its_own_options_and_exit_codes_gets_its_part(self):
        common = "  --address A    the address\n  --help         this text\n"
        text = self.make({
            "": "usage: korvane-fake COMMAND [options]\nDoes things.\nCommands:\n"
                "  check     look\n  recover   bring back what a stop left\nMore words.\n",
            "check": "usage: korvane-fake check [--address A]\nLooks.\n" + common +
                     "Exit codes: 0 done, 2 bad arguments,\n1 anything else.\n",
            "recover": "usage: korvane-fake recover [--address A] --journal DIR\nRecovers.\n" + common +
                       "  --journal DIR  where the journal is\n                 (default: the state folder)\n"
                       "Exit codes: 0 done, 9 nothing to recover, 1 anything else.\n",
        })
        self.assertIn("korvane-fake recover [--address A] --journal DIR", text)
        commands = text.split("COMMANDS")[1].split("OPTIONS")[0]
        self.assertRegex(commands, r"recover\s+Recovers\.\s+--journal DIR\s+where the journal is "
                                   r"\(default: the state folder\)")
        # Shared options once, under OPTIONS; --help not as "this text".
        self.assertNotIn("--address", commands)
        self.assertRegex(text.split("OPTIONS")[1], r"--address A\s+the address")
        self.assertNotIn("this text", text)
        # Exit codes that differ stay with their command.
        self.assertRegex(commands, r"9\s+nothing to recover")
        self.assertIn("More words.", text.split("DESCRIPTION")[1])

    def test_shared_exit_codes_become_the_exit_status_and_text_after_them_stays(self):
        codes = "Exit codes: 0 done, 3 empty, 1 anything else.\n"
        text = self.make({
            "": "usage: korvane-fake COMMAND\nCommands:\n  a   first\n  b   second\n",
            "a": "usage: korvane-fake a\n  --help   this text\n" + codes + "a exits 0 when it can.\n",
            "b": "usage: korvane-fake b\nDoes b.\n  --help   this text\n" + codes,
        }, extra="[NAME]\nfake\n[EXIT STATUS]\n.PP\nAnd more.\n")
        status = text.split("EXIT STATUS")[1]
        self.assertRegex(status, r"0\s+done\s+1\s+anything else\s+3\s+empty\s+And more\.")
        commands = text.split("COMMANDS")[1].split("EXIT STATUS")[0]
        self.assertRegex(commands, r"a\s+First\.\s+a exits 0 when it can\.")
        self.assertNotIn("Exit status", commands)

    def test_groups_of_options_and_text_that_would_be_requests(self):
        text = self.make({
            "": "Usage: korvane-fake [OPTION]...\n.starts with a dot\n\nNetwork\n"
                "  --port N           TCP port\n  --pattern TEXT     text with \\t and 'quotes'\n"
                "'quoted line\n",
        })
        self.assertIn(".starts with a dot", text)
        self.assertRegex(text, r"OPTIONS\s+Network\s+--port N")
        self.assertIn("text with \\t and", text)
        self.assertIn("'quoted line", text)

    def test_a_failing_help_or_a_missing_name_fails_the_build(self):
        cases = (  # helps,                           extra,            message
            ({"other": "x\n"},                       "[NAME]\nx\n",   "exited with 2"),
            ({"": "Usage: korvane-fake\n"},          "[FILES]\nx\n",  "no [NAME]"),
        )
        for helps, extra_text, message in cases:
            with self.subTest(message=message):
                folder = self.enterContext(tempfile.TemporaryDirectory())
                program = FakeProgram(folder, "korvane-fake", helps)
                extra = os.path.join(folder, "fake.extra")
                with open(extra, "w") as f:
                    f.write(extra_text)
                page = os.path.join(folder, "out.1.gz")
                result = subprocess.run([sys.executable, GENERATOR, "--program", program.path, "--extra", extra,
                                         "--version", "1", "--date", "2026-01-02", "--output", page],
                                        capture_output=True)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr.decode())
                self.assertFalse(os.path.exists(page))


class BuiltPages(unittest.TestCase):
    def page(self, program):
        text, warnings = render(os.path.join(MAN, program + ".1.gz"))
        self.assertEqual(warnings, "", program)
        return " ".join(text.split())

    def test_every_option_of_every_program_and_command_is_on_its_page(self):
        for program in ("korvane", "korvane-cli", "korvane-plcsim"):
            with self.subTest(program=program):
                path = os.path.join(BIN, program)
                page = self.page(program)
                helps = [help_of(path)]
                commands = re.findall(r"^  ([a-z][\w-]*)  ", helps[0].split("Commands:")[1], re.M) \
                    if "Commands:" in helps[0] else []
                for command in commands:
                    self.assertRegex(page, r"COMMANDS .*\b%s\b" % command)
                    helps.append(help_of(path, command))
                terms = [t for h in helps for t in option_terms(h)]
                self.assertGreater(len(terms), 3)
                with gzip.open(os.path.join(MAN, program + ".1.gz"), "rt", encoding="utf-8") as f:
                    roff = f.read()
                for term in terms:
                    self.assertIn(" ".join(term.split()), page)
                    # Typed with minus signs, not hyphens, so that it copies as it is typed.
                    self.assertIn(term.split(" ")[0].replace("-", "\\-"), roff)
                for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "SEE ALSO"):
                    self.assertIn(section, page)
        self.assertRegex(self.page("korvane-cli"), r"EXIT STATUS 0 done .* 8 the file could not be written")

    def test_the_environment_the_programs_read_is_on_their_pages(self):
        for program, names in (("korvane", ("TARVO_CONNECT_TIMEOUT_MS", "TARVO_REPLY_TIMEOUT_MS",
                                            "XDG_CONFIG_HOME", "XDG_STATE_HOME", "KORVANE_PROFILE")),
                               ("korvane-cli", ("TARVO_CONNECT_TIMEOUT_MS", "TARVO_REPLY_TIMEOUT_MS", "PGPASSWORD",
                                                "XDG_CONFIG_HOME", "XDG_STATE_HOME"))):
            page = self.page(program)
            self.assertIn("ENVIRONMENT", page, program)
            environment = page.split("ENVIRONMENT", 1)[1]
            for name in names:
                with self.subTest(program=program, name=name):
                    self.assertIn(name, environment)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:])
