"""Runs a freedesktop thumbnailer's Exec line the way file managers do.

Usage: run_thumbnailer.py THUMBNAILER STYLE SIZE INPUT OUTPUT

STYLE "argv": the Exec line is split by shell rules first, then %s, %i,
%u, %o and %% are replaced inside each word and the program is started
without a shell (as GNOME's thumbnailing does). STYLE "shell": the values
are quoted for the shell, put into the line, and the line is run by sh.
The program is looked up in PATH, as TryExec says. Exits with the
thumbnailer's status; stops with a message when the file is malformed.
"""
import configparser
import pathlib
import shlex
import shutil
import subprocess
import sys

thumbnailer, style, size, source, output = sys.argv[1:6]

# No interpolation: "%" is the thumbnailer's own sign. Keys keep their case.
entry = configparser.RawConfigParser(interpolation=None)
entry.optionxform = str
entry.read(thumbnailer, encoding="utf-8")
if "Thumbnailer Entry" not in entry:
    sys.exit("%s has no [Thumbnailer Entry] group" % thumbnailer)
group = entry["Thumbnailer Entry"]
for key in ("TryExec", "Exec", "MimeType"):
    if key not in group:
        sys.exit("%s has no %s key" % (thumbnailer, key))
if shutil.which(group["TryExec"]) is None:
    sys.exit("TryExec %s is not in PATH" % group["TryExec"])

values = {"s": size, "i": source, "u": pathlib.Path(source).as_uri(), "o": output, "%": "%"}


def expand(text, quote):
    result, index = "", 0
    while index < len(text):
        if text[index] == "%" and index + 1 < len(text) and text[index + 1] in values:
            value = values[text[index + 1]]
            result += quote(value) if quote and text[index + 1] != "%" else value
            index += 2
        else:
            result += text[index]
            index += 1
    return result


if style == "argv":
    command = [expand(word, None) for word in shlex.split(group["Exec"])]
    status = subprocess.run(command).returncode
elif style == "shell":
    status = subprocess.run(["sh", "-c", expand(group["Exec"], shlex.quote)]).returncode
else:
    sys.exit("unknown style " + style)
sys.exit(status)
