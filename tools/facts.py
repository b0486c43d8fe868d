"""tools/facts.py: the project's facts, each read from the one file that holds it: every
target's from targets.toml beside it, the release's from
release/release.toml.  For the Python scripts:
  package()             the package's one-line facts: Name, Version,
                        Summary, Maintainer, License, URL (the
                        project's address, "" while it has none)
  description(kind)     the long description as "deb" (a control file's)
                        or "rpm" (an RPM package's) wants it
  targets(os=None)      the targets (of that os), in order, each a dict of
                        every key as a string: lists comma-joined, a key
                        the target lacks ""
  documents(licences=False)
                        the shipped documents (or those that are licences)
  channel(name)         the presets a channel covers where no target key
                        says so; channel("order"), the channels in order
For the bash libraries, "python3 facts.py shell COMMAND" prints what they
eval or read:
  bash                  every fact below as bash arrays, for tools/facts.bash
  targets [OS]          the presets, one a line
  target PRESET         a safely quoted t_KEY assignment for every key
  assignments           every target's, as targets_assignments[PRESET]
  host                  the preset of this machine's own Linux target
  field NAME | description KIND | documents [licences] | channel NAME
"""
import os
import pathlib
import shlex
import sys
import tomllib

HERE = pathlib.Path(__file__).resolve().parent


def _load(name):
    with open(HERE / name if name == "targets.toml" else
              HERE.parent / "release" / name, "rb") as f:
        return tomllib.load(f)


def _text(value):
    if isinstance(value, bool):
        return "true" if value else ""
    if isinstance(value, list):
        return ",".join(value)
    return str(value)


def _rows():
    tables = _load("targets.toml")
    keys = ["preset"]
    for table in tables.values():
        keys += [k for k in table if k not in keys]
    return [{k: (preset if k == "preset" else _text(table.get(k, "")))
             for k in keys}
            for preset, table in tables.items()]


def targets(os=None):
    return [row for row in _rows() if os is None or row["os"] == os]


def package():
    facts = _load("release.toml")["package"]
    return {"Name": facts["name"], "Version": facts["version"],
            "Summary": facts["summary"],
            "Maintainer": facts["maintainer"], "License": facts["license"],
            "URL": facts["url"]}


def description(kind):
    text = _load("release.toml")["package"]["description"].strip("\n")
    if kind == "rpm":
        return text
    if kind == "deb":
        return "\n".join(" " + line if line else " ." for line in text.split("\n"))
    raise ValueError("description: deb or rpm")


def documents(licences=False):
    return _load("release.toml")["documents"]["licences" if licences else "all"]


def channel(name):
    return _load("release.toml")["channels"][name]


def _assign(row):
    return "\n".join(f"declare -g t_{key}={shlex.quote(value)}"
                     for key, value in row.items())


def _bash():
    q = shlex.quote
    rows = _rows()
    lines = ["declare -ga facts_keys=(" + " ".join(rows[0]) + ")",
             "declare -ga facts_targets=(" + " ".join(q(r["preset"]) for r in rows) + ")",
             "declare -gA facts_value=(" + " ".join(
                 f"[{q(r['preset'] + ',' + k)}]={q(v)}" for r in rows for k, v in r.items()) + ")",
             f"declare -g facts_host={q(_host() or '')}",
             "declare -gA facts_field=(" + " ".join(
                 f"[{k}]={q(v)}" for k, v in package().items()) + ")",
             "declare -gA facts_description=(" + " ".join(
                 f"[{k}]={q(description(k))}" for k in ("deb", "rpm")) + ")",
             "declare -ga facts_documents=(" + " ".join(map(q, documents())) + ")",
             "declare -ga facts_licences=(" + " ".join(map(q, documents(True))) + ")",
             "declare -gA facts_channels=(" + " ".join(
                 f"[{q(k)}]={q(chr(10).join(v) if isinstance(v, list) else str(v))}"
                 for k, v in _load("release.toml").get("channels", {}).items()) + ")"]
    print("\n".join(lines))


def _host():
    machine = os.uname().machine
    return next((r["preset"] for r in targets("linux") if r["rpm"] == machine), None)


def _shell(command, *args):
    # An empty argument is none: the bash libraries pass theirs on as given.
    args = tuple(arg for arg in args if arg)
    if command == "targets" and len(args) <= 1:
        print("\n".join(row["preset"] for row in targets(*args)))
    elif command == "target" and len(args) == 1:
        row = next((r for r in _rows() if r["preset"] == args[0]), None)
        if row is None:
            sys.exit(f"no target {args[0]} in {HERE / 'targets.toml'}")
        print(_assign(row))
    elif command == "assignments" and not args:
        for row in _rows():
            print(f"targets_assignments[{shlex.quote(row['preset'])}]="
                  f"{shlex.quote(_assign(row))}")
    elif command == "bash" and not args:
        _bash()
    elif command == "host" and not args:
        preset = _host()
        if preset is None:
            sys.exit(1)
        print(preset)
    elif command == "field" and len(args) == 1 and args[0] in package():
        print(package()[args[0]])
    elif command == "description" and args in (("deb",), ("rpm",)):
        print(description(args[0]))
    elif command == "documents" and args in ((), ("licences",)):
        print("\n".join(documents(bool(args))))
    elif command == "channel" and len(args) == 1:
        print("\n".join(channel(args[0])))
    else:
        print(f"facts.py shell: unknown: {' '.join((command,) + args)}", file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] != "shell":
        sys.exit(__doc__)
    _shell(*sys.argv[2:])
