#!/usr/bin/python3
"""Writes the man page tarvik(1) from its template and the tool's own help,
or the images' manual for the UEFI shell.

    generate_man_page.py TEMPLATE TOOL EPOCH_FILE OUT
    generate_man_page.py --uefi-shell TEMPLATE TOOL OUT...

The prose is the template's (packaging/tarvik.1.in); the synopsis and the
option lists come from the tables they are written in: the tool's usage
lines, options and exit statuses from `TOOL --help`, the images' usage line
and options from `TOOL --image-help` (what tarvik.efi -? prints). The
version is the tool's (`TOOL --version`), the date the build's point in
time (EPOCH_FILE, seconds since 1970), so that the page is the same on every
build of a commit.

With --uefi-shell it writes the file that the UEFI shell's `help` shows for
an image (and shows for `tarvik.efi -?`, which the shell answers itself):
the template's NAME line, the images' usage line as SYNOPSIS and the rest
of what `-?` prints as DESCRIPTION, in UCS-2 with a byte-order mark and
CR LF line ends, to each OUT (one beside each image, named after it).
"""

import datetime
import os
import re
import subprocess
import sys

# --help's layout: an option's names start two spaces in ("--cpu N, -p N"),
# its help text after them (at this column when they are shorter), each
# continuation line at this column.
HELP_COLUMN = 17
OPTION_LINE = re.compile(r"^  (--?[A-Za-z0-9?-]+(?: [A-Z]+)?(?:, --?[A-Za-z0-9?-]+(?: [A-Z]+)?)*)\s+(.*)$")
# An exit status line: "  0  text", continued from the sixth column.
STATUS_LINE = re.compile(r"^  (\d+)  (.*)$")
# An option line of -?: the flag, with its value's name if it takes one
# ("-u URL"), then its help.
IMAGE_OPTION = re.compile(r"^  (-\S+(?: [A-Z]+)?) +(.*)$")


class HelpError(Exception):
    pass


def roff(text):
    """Text as roff prints it: backslashes and hyphens escaped, no line that
    starts a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def section(lines, title):
    """The lines under "title" up to the next blank line."""
    try:
        start = lines.index(title) + 1
    except ValueError:
        raise HelpError("no %r section in the tool's --help" % title)
    end = start
    while end < len(lines) and lines[end].strip():
        end += 1
    return lines[start:end]


def tool_options(help_lines):
    out = []
    for line in section(help_lines, "Options:"):
        found = OPTION_LINE.match(line)
        if found:
            names, text = found.group(1), found.group(2).strip()
            # "--cpu N, -p N": the names bold, the value's name in italics.
            parts = []
            for name in names.split(", "):
                words = name.split(" ")
                parts.append("\\fB%s\\fR" % roff(words[0]) + "".join(" \\fI%s\\fR" % roff(w) for w in words[1:]))
            out += [".TP", ", ".join(parts), roff(text)]
        elif line.startswith(" " * HELP_COLUMN) and out:
            out.append(roff(line.strip()))
        else:
            raise HelpError("an option line of --help is not in its layout: %r" % line)
    if not out:
        raise HelpError("--help lists no options")
    return out


def exit_statuses(help_lines):
    out = []
    for line in section(help_lines, "Exit status:"):
        found = STATUS_LINE.match(line)
        if found:
            out += [".TP", "\\fB%s\\fR" % found.group(1), roff(found.group(2).strip())]
        elif out:
            out.append(roff(line.strip()))
        else:
            raise HelpError("an exit status line of --help is not in its layout: %r" % line)
    return out


# A word of a usage line: an option, a value's name, the program; brackets,
# bars and spaces stand between them.
USAGE_WORD = re.compile(r"[^\s\[\]|]+")


def usage_line(line):
    """A usage line of --help as roff: options and the program bold, the
    values' names (N, FILE, A) italic, brackets and bars as they stand."""
    def word(found):
        text = found.group(0)
        if text == "...":
            return text
        font = "I" if text.isupper() else "B"
        return "\\f%s%s\\fR" % (font, roff(text))
    return USAGE_WORD.sub(word, line)


def tool_synopsis(help_lines):
    """The synopsis: each usage line of --help, one per roff line."""
    if not help_lines or not help_lines[0].startswith("Usage: tarvik "):
        raise HelpError("--help does not start with the tool's usage line")
    out = [usage_line(help_lines[0][len("Usage: "):])]
    for line in help_lines[1:]:
        if not line.startswith("       tarvik "):
            break
        out += [".br", usage_line(line.strip())]
    return out


def image_help(lines):
    """(usage, options) from what tarvik.efi -? prints."""
    if not lines or not lines[0].startswith("Usage: tarvik.efi "):
        raise HelpError("--image-help does not start with the images' usage line")
    usage = []
    for flag in re.findall(r"\[([^\]]+)\]", lines[0]):
        words = flag.split(" ")
        # "[-u URL]": the flag bold, its value's name italic
        usage += [".RB [ %s ]" % roff(words[0])] if len(words) == 1 else [
            ".RB [ %s" % roff(words[0]), ".IR %s ]" % roff(" ".join(words[1:]))]
    options = []
    for line in lines[1:]:
        found = IMAGE_OPTION.match(line)
        if not found:
            raise HelpError("an option line of --image-help is not in its layout: %r" % line)
        names = found.group(1).split(" ")
        options += [".TP", "\\fB%s\\fR" % roff(names[0]) + "".join(" \\fI%s\\fR" % roff(w) for w in names[1:]),
                    roff(found.group(2))]
    return usage, options


def run(tool, option):
    done = subprocess.run([tool, option], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise HelpError("%s %s failed: %s" % (tool, option, done.stderr.strip()))
    return done.stdout.splitlines()


def unroff(text):
    """Text of a roff line as the reader sees it (the template's escapes)."""
    return text.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")


def shell_manual(template, tool):
    """The UEFI shell's manual of the images: its lines, as text."""
    lines = template.splitlines()
    try:
        name = unroff(lines[lines.index(".SH NAME") + 1])
    except (ValueError, IndexError):
        raise HelpError("the template has no NAME line")
    shown = run(tool, "--image-help")
    image_help(shown)  # refuses a help that is not in its layout
    version = run(tool, "--version")[0].split(" ", 1)[1]
    # The shell shows every line as it stands but those that start a
    # section: no line of the help starts with a dot.
    return ['.TH tarvik 0 "tarvik %s"' % version, ".SH NAME", name, ".SH SYNOPSIS", shown[0],
            ".SH DESCRIPTION"] + shown[1:]


def write_shell_manual(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    template_path, tool, outs = argv[0], argv[1], argv[2:]
    try:
        with open(template_path, encoding="utf-8") as f:
            lines = shell_manual(f.read(), tool)
        data = "\ufeff" + "".join(line + "\r\n" for line in lines)
        for out in outs:
            with open(out + ".tmp", "w", encoding="utf-16-le", newline="") as f:
                f.write(data)
            os.replace(out + ".tmp", out)
    except (OSError, HelpError) as e:
        print("generate_man_page: %s" % e, file=sys.stderr)
        return 1
    return 0


def main(argv):
    if len(argv) > 1 and argv[1] == "--uefi-shell":
        return write_shell_manual(argv[2:])
    if len(argv) != 5:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    template_path, tool, epoch_path, out_path = argv[1:]
    try:
        with open(template_path, encoding="utf-8") as f:
            template = f.read()
        with open(epoch_path, encoding="ascii") as f:
            epoch = int(f.read().strip())
        help_lines = run(tool, "--help")
        version = run(tool, "--version")[0].split(" ", 1)[1]
        usage, options = image_help(run(tool, "--image-help"))
        fill = {
            "@VERSION@": roff(version),
            "@DATE@": datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%d"),
            "@TOOL_SYNOPSIS@": "\n".join(tool_synopsis(help_lines)),
            "@TOOL_OPTIONS@": "\n".join(tool_options(help_lines)),
            "@EXIT_STATUS@": "\n".join(exit_statuses(help_lines)),
            "@IMAGE_USAGE@": "\n".join(usage),
            "@IMAGE_OPTIONS@": "\n".join(options),
        }
    except (OSError, ValueError, HelpError) as e:
        print("generate_man_page: %s" % e, file=sys.stderr)
        return 1
    for key, value in fill.items():
        if key not in template:
            print("generate_man_page: the template has no %s" % key, file=sys.stderr)
            return 1
        template = template.replace(key, value)
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(template)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
