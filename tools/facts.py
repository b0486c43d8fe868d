"""The project's facts, for the Python scripts beside this file, each read
from the one file that holds it:
  package()         the one-line fields of package.info, by name
  targets(os=None)  the rows of targets.tsv (of that os), in order, each a
                    dict by column, "-" read as ""
"""
import pathlib

HERE = pathlib.Path(__file__).resolve().parent


def package():
    facts = {}
    for line in (HERE.parent / "release" / "package.info").read_text(encoding="utf-8").splitlines():
        key, sep, value = line.partition(": ")
        if sep and not line.startswith(" "):
            facts[key] = value
    return facts


def targets(os=None):
    lines = [line.split() for line in
             (HERE / "targets.tsv").read_text(encoding="utf-8").splitlines()
             if line.strip() and not line.startswith("#")]
    rows = [{k: ("" if v == "-" else v) for k, v in zip(lines[0], values)}
            for values in lines[1:]]
    return [row for row in rows if os is None or row["os"] == os]
