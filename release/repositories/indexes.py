"""The apt, dnf and pacman repositories of a published site, as
release/publish/verify checks them: each index signed by the release
manager's keys, each package that an index lists as it lists it, and each
other package kept only where its own signature verifies with those keys
(pacman's of other versions, which its database no longer names).  A
package that none of them bears out, and a link, are refused."""
import gzip
import io
import os
import re
import subprocess
import tarfile
import xml.etree.ElementTree as ET

PACKAGE = re.compile(r".*\.(deb|rpm|pkg\.tar\.[a-z0-9]+)(\.sig)?")


def signed(s, signature, data=None):
    """Whether the index is signed as it must be: by the trusted keys alone,
    and always when there are some."""
    if not s.kind(signature) and not s.ring:
        return True
    return s.gpgv(signature, data) is not None


def others(s, folder, links=None):
    """Refuses, under FOLDER, a package that nothing above kept, a link
    (but LINKS, dist's own, each to its target), and what is neither a file
    nor a folder; what is left, dist makes again."""
    kept = {name for _, _, name, _ in s.kept}
    # (and what is named wrong already, with its signature)
    for problem in s.missing + s.wrong:
        kept.update((problem.split(" ")[0], problem.split(" ")[0].removesuffix(".sig")))
    for entry, kind in s.walk(folder):
        if kind == "l" and (links or {}).get(entry) == os.readlink(s.path(entry)):
            continue
        if kind in ("l", "?"):
            s.wrong.append(f"{entry} ({'a link' if kind == 'l' else 'not a file'})")
        elif kind == "f" and PACKAGE.fullmatch(entry) and entry not in kept:
            s.wrong.append(f"{entry} (listed by no signed index, nor signed by the release manager's keys)")


def apt(s):
    dists = "apt/dists/stable"
    if not (signed(s, f"{dists}/InRelease") and signed(s, f"{dists}/Release.gpg", f"{dists}/Release")):
        return
    if not s.regular(f"{dists}/Release"):
        return
    release = s.read(f"{dists}/Release").decode("utf-8")
    section = re.search(r"^SHA256:\n((?: .*\n?)*)", release, re.M)
    for line in (section[1] if section else "").splitlines():
        digest, _, name = line.split()
        # Kept one release longer, for a client that read the Release before.
        if not s.listed(f"{dists}/{name}", digest, f"{dists}/Release", "index") or not name.endswith("/Packages"):
            continue
        for stanza in s.read(f"{dists}/{name}").decode("utf-8").split("\n\n"):
            fields = dict(re.findall(r"^(Filename|SHA256): (\S+)$", stanza, re.M))
            if fields:
                s.listed(f"apt/{fields['Filename']}", fields["SHA256"], f"{dists}/{name}", "package")
    others(s, "apt")


def fingerprints(s):
    """The trusted keys' fingerprints, by the long key id of each key and subkey."""
    listing = subprocess.run(["gpg", "--homedir", s.trust, "--batch", "--with-colons", "--list-keys"],
                             capture_output=True, text=True).stdout
    ids, primary, pending = {}, None, None
    for fields in (line.split(":") for line in listing.splitlines()):
        if fields[0] in ("pub", "sub"):
            pending = (fields[0], fields[4].upper())
        elif fields[0] == "fpr" and pending:
            if pending[0] == "pub":
                primary = fields[9]
            ids[pending[1]] = primary
            pending = None
    return ids


def rpm_signer(s, name, ids):
    """The trusted key that signed the .rpm NAME, verified, or None."""
    out = subprocess.run(["rpm", "-qp", "--qf", "".join(f"%{{{tag}:pgpsig}}\n" for tag in
                                                        ("RSAHEADER", "DSAHEADER", "SIGPGP", "SIGGPG")),
                          s.path(name)], capture_output=True, text=True).stdout
    keyid = re.search(r"Key ID ([0-9a-f]{16})", out)
    signer = ids.get(keyid[1].upper()) if keyid else None
    if not signer:
        return None
    db = os.path.join(s.home.name, f"rpmdb-{signer}")
    if not os.path.isdir(db):
        os.mkdir(db)
        key = subprocess.run(["gpg", "--homedir", s.trust, "--batch", "--armor", "--export", signer],
                             capture_output=True, check=True).stdout
        with open(f"{db}.asc", "wb") as f:
            f.write(key)
        subprocess.run(["rpmkeys", "--dbpath", db, "--import", f"{db}.asc"], capture_output=True, check=True)
    check = subprocess.run(["rpmkeys", "--dbpath", db, "-K", s.path(name)], capture_output=True, text=True)
    return signer if check.returncode == 0 and check.stdout.rstrip().endswith(": digests signatures OK") else None


def rpm(s):
    repomd = "rpm/repodata/repomd.xml"
    if not signed(s, f"{repomd}.asc", repomd) or not s.regular(repomd):
        return
    ns = {"r": "http://linux.duke.edu/metadata/repo", "c": "http://linux.duke.edu/metadata/common"}
    ids = fingerprints(s) if s.ring else {}
    listed = set()
    for data in ET.fromstring(s.read(repomd)).findall("r:data", ns):
        name = "rpm/" + data.find("r:location", ns).get("href")
        if s.listed(name, data.find("r:checksum", ns).text, repomd, "index") and data.get("type") == "primary":
            for package in ET.parse(io.BytesIO(gzip.decompress(s.read(name)))).getroot().findall("c:package", ns):
                rpm_name = "rpm/" + package.find("c:location", ns).get("href")
                listed.add(rpm_name)
                signer = rpm_signer(s, rpm_name, ids) if s.kind(rpm_name) == "f" and ids else None
                s.listed(rpm_name, package.find("c:checksum", ns).text, name, "package", [signer] if signer else [])
    for entry, kind in s.walk("rpm"):
        if kind == "f" and entry.endswith(".rpm") and entry not in listed:
            signer = rpm_signer(s, entry, ids) if ids else None
            if signer:
                s.keep("package", entry, signers=[signer])
    others(s, "rpm")


def pacman(s):
    for arch in sorted(os.listdir(s.path("arch"))):
        folder = f"arch/{arch}"
        if s.kind(folder) != "d":
            s.wrong.append(f"{folder} (not a folder)")
            continue
        db = f"{folder}/waitsec.db.tar.gz"
        if not signed(s, f"{db}.sig", db) or not s.regular(db):
            continue
        listed = {}
        with tarfile.open(fileobj=io.BytesIO(s.read(db))) as tar:
            for member in tar.getmembers():
                if member.name.endswith("/desc"):
                    desc = dict(re.findall(r"^%(\w+)%\n(.*)$", tar.extractfile(member).read().decode(), re.M))
                    listed[f"{folder}/{desc['FILENAME']}"] = desc["SHA256SUM"]
        for entry, kind in s.walk(folder):
            if kind != "f" or not re.fullmatch(r".*\.pkg\.tar\.[a-z0-9]+", entry):
                continue
            # Each package carries the signature of its release, by a key
            # that the release manager trusts still.
            signers = s.gpgv(f"{entry}.sig", entry) if s.ring or s.kind(f"{entry}.sig") else []
            if signers is None:
                continue
            if entry in listed:
                s.listed(entry, listed[entry], db, "package", signers)
            elif signers:
                s.keep("package", entry, signers=signers)
            else:
                continue
            if signers:
                s.keep("signature", f"{entry}.sig")
        others(s, folder, {f"{folder}/waitsec.{f}{sig}": f"waitsec.{f}.tar.gz{sig}"
                           for f in ("db", "files") for sig in ("", ".sig")})
