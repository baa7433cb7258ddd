#!/usr/bin/env python3
"""Writes a program's manual page from its own --help output.

The help text is the one source: usage lines become the SYNOPSIS, the text
before the options the DESCRIPTION, indented "--option VALUE  text" lines the
OPTIONS (with their group headings), and a paragraph starting "Exit codes:"
the EXIT STATUS. When the help lists commands under "Commands:", every
command's own `PROGRAM COMMAND --help` is read as well: options that every
command shares with the same text go to OPTIONS, the others to the command's
part of COMMANDS. What --help does not say (files, environment, see also)
comes from a small extra file of "[SECTION]" headings followed by roff text,
appended to the section of that name.

The help texts are plain text wrapped by hand; the page leaves the filling
to the man reader.
"""

import argparse
import gzip
import os
import re
import subprocess
import sys
import tempfile

SECTION_ORDER = ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS",
                 "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"]


class HelpError(Exception):
    pass


# ---------------------------------------------------------------- reading

def run_help(program, args, home):
    # The programs print their help before they read any setting; a home of
    # its own still keeps a build from ever touching the builder's files.
    env = dict(os.environ, LC_ALL="C.UTF-8", HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_STATE_HOME=os.path.join(home, "state"), QT_QPA_PLATFORM="offscreen")
    env.pop("KORVANE_PROFILE", None)
    result = subprocess.run([program] + args + ["--help"], capture_output=True, env=env, timeout=60,
                            stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        raise HelpError("%s %s--help exited with %d: %s" % (
            os.path.basename(program), "".join(a + " " for a in args), result.returncode,
            result.stderr.decode("utf-8", "replace").strip()))
    text = result.stdout.decode("utf-8")
    if not text.strip():
        raise HelpError("%s printed no help" % os.path.basename(program))
    return text.expandtabs()


ITEM = re.compile(r"^( +)(\S+(?: \S+)*?)(?: {2,}(\S.*))?$")
USAGE = re.compile(r"^usage:\s*(.*)$", re.IGNORECASE)
EXIT_CODES = re.compile(r"^Exit (?:codes|status):\s*(.*)$", re.IGNORECASE | re.DOTALL)


def indent_of(line):
    return len(line) - len(line.lstrip(" "))


def parse(text, commands_heading=True):
    """Turns a help text into blocks: ("usage", [lines]), ("text", paragraph),
    ("heading", title), ("items", [(term, description)]), ("commands",
    [(name, description)]), ("verbatim", [lines]), ("exit", [(code, meaning)])."""
    lines = text.rstrip("\n").split("\n")
    blocks = []
    i = 0
    in_commands = False
    while i < len(lines):
        line = lines[i].rstrip()
        if not line:
            i += 1
            continue
        m = USAGE.match(line)
        if m:
            usage = [m.group(1)]
            i += 1
            # Continuation lines of a long usage are indented further than "usage:".
            while i < len(lines) and lines[i].startswith("      ") and not lines[i].lstrip().startswith("-"):
                usage[-1] += " " + lines[i].strip()
                i += 1
            blocks.append(("usage", usage))
            continue
        if indent_of(line) == 0:
            para = [line]
            i += 1
            while i < len(lines) and lines[i].strip() and indent_of(lines[i]) == 0 \
                    and not USAGE.match(lines[i]):
                para.append(lines[i].rstrip())
                i += 1
            next_is_item = i < len(lines) and lines[i].strip() and indent_of(lines[i]) > 0
            # "Exit codes:" starts a paragraph of its own; a last line "Title:" over
            # indented lines is their heading, even without a blank line before it.
            starts = [n for n, l in enumerate(para) if n > 0 and EXIT_CODES.match(l)]
            if starts:
                i -= len(para) - starts[0]
                para = para[:starts[0]]
                next_is_item = False
            if len(para) > 1 and next_is_item and para[-1].endswith(":"):
                i -= 1
                para = para[:-1]
                next_is_item = False
            joined = "\n".join(para)
            if len(para) == 1 and joined.endswith(":"):
                title = joined[:-1].strip()
                in_commands = commands_heading and title.lower() == "commands"
                blocks.append(("heading", title))
            elif len(para) == 1 and next_is_item and not joined.endswith("."):
                in_commands = False
                blocks.append(("heading", joined))
            else:
                in_commands = False
                m = EXIT_CODES.match(joined)
                codes = exit_codes(m.group(1)) if m else None
                if codes:
                    blocks.append(("exit", codes[0]))
                    if codes[1]:
                        blocks.append(("text", codes[1]))
                else:
                    blocks.append(("text", joined))
            continue
        # An indented line: an option, a command, or an example.
        m = ITEM.match(line)
        term = m.group(2) if m else ""
        is_option = term.startswith("-")
        is_command = in_commands and re.match(r"^[a-z][\w-]*$", term.split(" ")[0] if term else "")
        if m and (is_option or is_command):
            kind = "commands" if is_command and not is_option else "items"
            items = []
            while i < len(lines):
                m = ITEM.match(lines[i].rstrip())
                if not m or not lines[i].strip():
                    break
                base = len(m.group(1))
                t = m.group(2)
                if kind == "items" and not t.startswith("-"):
                    break
                description = [m.group(3)] if m.group(3) else []
                i += 1
                # The description goes on in lines indented deeper than the term.
                while i < len(lines) and lines[i].strip() and indent_of(lines[i]) > base:
                    description.append(lines[i].strip())
                    i += 1
                items.append((t, " ".join(description)))
            blocks.append((kind, items))
            continue
        verbatim = []
        while i < len(lines) and lines[i].strip() and indent_of(lines[i]) > 0:
            verbatim.append(lines[i].rstrip())
            i += 1
        blocks.append(("verbatim", verbatim))
    return blocks


def exit_codes(text):
    """'0 done, 2 bad arguments, 1 anything else. More text' -> ([(0, done), ...], 'More text')."""
    end = re.search(r"\.(\s|$)", text)
    listing = text[:end.start()] if end else text
    rest = text[end.end():].strip() if end else ""
    codes = []
    for part in re.split(r",\s+(?=\d+\s)", " ".join(listing.split())):
        m = re.match(r"^(\d+)\s+(.+)$", part.strip())
        if not m:
            return None
        codes.append((int(m.group(1)), m.group(2)))
    return (codes, rest) if codes else None


# ---------------------------------------------------------------- writing roff

def minus(text):
    return re.sub(r"(?<!\\)-", r"\\-", text)


def escape(text):
    """Roff for a piece of help text. What is typed (options, quoted commands)
    gets real minus signs, which man shows as "-" and which copy as "-"; the
    hyphens of words stay hyphens."""
    text = text.replace("\\", "\\e")
    # `a command` quoted in the help is a command to type: bold, as on manual pages.
    text = re.sub(r"`([^`\n]+)`", lambda m: "\\fB" + minus(m.group(1)) + "\\fR", text)
    text = text.replace("`", "\\(ga")
    # A word that starts with a dash is an option.
    text = re.sub(r"(?:(?<=^)|(?<=[\s(\[\"'=/|]))(-+[\w{][\w{}-]*)", lambda m: minus(m.group(1)), text)
    return text


def line_safe(text):
    # A line starting with a dot or a quote would be a request.
    return "\n".join(("\\&" + l if l[:1] in ".'" else l) for l in text.split("\n"))


def fonts(text):
    """Options in bold, upper-case placeholders in italics."""
    out = []
    for token in re.split(r"(\s+|[\[\]|,=]|\.\.\.)", text):
        if not token:
            continue
        if re.match(r"^-{1,2}[\w][\w-]*$", token):
            out.append("\\fB" + escape(token) + "\\fR")
        elif re.match(r"^[A-Z][A-Z0-9_]*$", token):
            out.append("\\fI" + token + "\\fR")
        else:
            out.append(escape(token))
    return "".join(out)


def paragraph(text):
    return ".PP\n" + line_safe(escape(text))


def item_list(items):
    out = []
    for term, description in items:
        if re.match(r"^(-h, )?--help$", term):
            # "this text" is the help; on a manual page it is not.
            description = re.sub(r"\bthis (text|help)\b", "the help text", description or "")
        out.append(".TP\n" + line_safe(fonts(term)) + "\n" + line_safe(escape(description or "")))
    return "\n".join(out)


def render_blocks(blocks, subheading=".SS"):
    out = []
    for kind, value in blocks:
        if kind == "text":
            out.append(paragraph(value))
        elif kind == "heading":
            out.append('%s "%s"' % (subheading, escape(value).replace('"', "\\(dq")))
        elif kind in ("items", "commands"):
            out.append(item_list(value))
        elif kind == "verbatim":
            out.append(".PP\n.nf\n.RS\n" + line_safe("\n".join(escape(l.strip()) for l in value)) + "\n.RE\n.fi")
        elif kind == "exit":
            out.append(".PP\nExit status:\n" + item_list([(str(c), m) for c, m in value]))
    return "\n".join(out)


def synopsis(usages):
    out = []
    for usage in usages:
        # The program, and its command if it has one, in bold.
        m = re.match(r"^(\S+(?: [a-z][\w-]*(?= |$))?)(.*)$", usage)
        out.append(".PP\n\\fB%s\\fR%s" % (minus(escape(m.group(1))), fonts(m.group(2))))
    return "\n".join(out)


# ---------------------------------------------------------------- one page

def split_sections(blocks):
    """usage lines; the description before the first option or heading; the rest."""
    usages = [l for kind, value in blocks if kind == "usage" for l in value]
    body = [b for b in blocks if b[0] != "usage"]
    first = next((n for n, b in enumerate(body) if b[0] in ("items", "heading", "commands")), len(body))
    return usages, body[:first], body[first:]


def program_page(program, home):
    name = os.path.basename(program)
    top = parse(run_help(program, [], home))
    usages, description, rest = split_sections(top)
    commands = [c for kind, value in rest if kind == "commands" for c in value]
    sections = {}

    if not commands:
        sections["SYNOPSIS"] = synopsis(usages)
        exits = [value for kind, value in rest + description if kind == "exit"]
        sections["DESCRIPTION"] = render_blocks([b for b in description if b[0] != "exit"])
        sections["OPTIONS"] = render_blocks([b for b in rest if b[0] != "exit"])
        if exits:
            sections["EXIT STATUS"] = item_list([(str(c), m) for c, m in exits[0]])
        return name, sections

    # A program of commands: the top help's text is the description, each
    # command's help its part of COMMANDS.
    keep = [b for b in description + rest if b[0] != "commands" and not (b[0] == "heading" and b[1].lower() == "commands")]
    top_options = [i for kind, value in keep if kind == "items" for i in value]
    sections["DESCRIPTION"] = render_blocks([b for b in keep if b[0] in ("text", "verbatim")])

    per_command = []
    for command, brief in commands:
        c_blocks = parse(run_help(program, [command], home), commands_heading=False)
        c_usages = [l for kind, value in c_blocks if kind == "usage" for l in value]
        if not c_usages:
            raise HelpError("%s %s --help has no usage line" % (name, command))
        per_command.append((command, brief, c_usages, [b for b in c_blocks if b[0] != "usage"]))

    def options_of(body):
        return [i for kind, value in body if kind == "items" for i in value]

    shared = [o for o in options_of(per_command[0][3]) if all(o in options_of(c[3]) for c in per_command[1:])]
    exit_lists = [[value for kind, value in c[3] if kind == "exit"] for c in per_command]
    same_exits = all(e == exit_lists[0] for e in exit_lists) and exit_lists[0]

    sections["SYNOPSIS"] = synopsis([u for c in per_command for u in c[2]] or usages)
    parts = []
    for command, brief, _, body in per_command:
        shown = []
        for kind, value in body:
            if kind == "items":
                value = [o for o in value if o not in shared]
                if not value:
                    continue
            if kind == "exit" and same_exits:
                continue
            shown.append((kind, value))
        if not body or body[0][0] != "text":
            # No words of its own before its options: the line of the command list.
            shown.insert(0, ("text", brief[:1].upper() + brief[1:] + "."))
        parts.append(".SS %s\n%s" % (minus(command), render_blocks(shown, subheading=".PP\n.I")))
    sections["COMMANDS"] = "\n".join(parts)
    if shared or top_options:
        sections["OPTIONS"] = ".PP\nEvery command takes these:\n" * bool(shared) + item_list(shared + top_options)
    if same_exits:
        sections["EXIT STATUS"] = item_list([(str(c), m) for c, m in sorted(same_exits[0])])
    else:
        sections["EXIT STATUS"] = ".PP\nEach command lists its exit codes above."
    return name, sections


def read_extra(path):
    """'[SECTION]' lines followed by roff text."""
    extra = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r"^\[([^\]]+)\]\s*$", line)
            if m:
                current = m.group(1).strip().upper()
                extra.setdefault(current, [])
            elif current is not None:
                extra[current].append(line)
            elif line.strip() and not line.startswith("#"):
                raise HelpError("%s: text before the first [SECTION]" % path)
    return {k: "\n".join(v).strip("\n") for k, v in extra.items()}


def write_page(args):
    with tempfile.TemporaryDirectory() as home:
        name, sections = program_page(args.program, home)
    extra = read_extra(args.extra) if args.extra else {}
    if "NAME" not in extra:
        raise HelpError("%s: no [NAME] section (the one-line summary)" % args.extra)
    title = args.name or name
    out = ['.\\" Made by help-to-man.py from "%s --help"; edit the program\'s help or %s, not this.'
           % (title, os.path.basename(args.extra)),
           '.TH %s %s "%s" "%s %s" "User Commands"' % (title.upper(), args.section, args.date, args.source,
                                                        args.version),
           # Options and file names read better unbroken and unstretched.
           ".nh", ".ad l",
           ".SH NAME", "%s \\- %s" % (minus(title), line_safe(extra.pop("NAME").strip()))]
    for section in SECTION_ORDER[1:] + sorted(k for k in set(sections) | set(extra) if k not in SECTION_ORDER):
        body = "\n".join(t for t in (sections.get(section, ""), extra.get(section, "")) if t.strip())
        if body.strip():
            out.append('.SH "%s"' % section)
            out.append(body)
    page = ("\n".join(out) + "\n").encode("utf-8")
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    tmp = args.output + ".tmp"
    if args.output.endswith(".gz"):
        # No name and no time stamp in the header: the same page, the same bytes.
        with open(tmp, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=9,
                                                   mtime=0) as gz:
            gz.write(page)
    else:
        with open(tmp, "wb") as f:
            f.write(page)
    os.replace(tmp, args.output)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--program", required=True, help="the built program to ask for --help")
    p.add_argument("--name", help="the page's name (default: the program's file name)")
    p.add_argument("--extra", required=True, help="sections --help does not hold, and [NAME]")
    p.add_argument("--section", default="1")
    p.add_argument("--version", required=True)
    p.add_argument("--date", required=True)
    p.add_argument("--source", default="Korvane")
    p.add_argument("--output", required=True, help="the page; gzip-compressed when it ends in .gz")
    args = p.parse_args()
    try:
        write_page(args)
    except (HelpError, OSError, subprocess.SubprocessError) as e:
        print("help-to-man: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
