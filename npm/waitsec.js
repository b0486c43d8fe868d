#!/usr/bin/env node
// Starts the waitsec binary of this machine's platform package and ends as
// it ended: by the same signal, so that a shell's loop stops on an
// interrupt.  Where the runtime can, it becomes the binary (execve: one
// process, the binary's pid, no relay); otherwise it passes on the signals
// that it can catch (relay.js).  Where no binary can be started, it waits
// by itself (alone.js).
"use strict";
const fs = require("fs");
const path = require("path");

const posix = process.platform !== "win32";
const exec = posix && typeof process.execve === "function";
// Each signal whose default ends a process (os is loaded only then: it
// costs a hundredth of Node's start-up), but those that a fault raises
// (a listener would loop on a real one) and, under Deno, three that it
// mishandles once let go (it panics on two, ignores SIGIO): those end the
// launcher, and the relay's watcher the binary with it.
const passed = () => ["SIGHUP", "SIGINT", "SIGQUIT", "SIGTERM", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGBREAK",
  "SIGABRT", "SIGTRAP", "SIGSYS", "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGSTKFLT", "SIGIO",
  "SIGPWR", "SIGPIPE"]
  .filter((signal) => require("os").constants.signals[signal] !== undefined)
  .filter((signal) => !process.versions.deno || !["SIGSTKFLT", "SIGPWR", "SIGIO"].includes(signal));
// Without execve, listened to before anything else: without a listener,
// SIGUSR1 starts Node's inspector (and Deno's).  Those caught are held
// until it is known what passes them on.
const state = { pending: [], listened: [] };
state.pass = (signal) => state.pending.push(signal);
if (!exec) {
  for (const signal of passed()) {
    try {
      process.on(signal, (name) => state.pass(name));
      state.listened.push(signal);
    } catch {
      // Not catchable here.
    }
  }
}
// Deno without --allow-env throws on each variable.
const env = (name) => {
  try {
    return process.env[name];
  } catch {
    return undefined;
  }
};
state.env = env;
// Bun drops the first "--" from process.argv; its command line keeps it.
const args = (() => {
  const given = process.argv.slice(2);
  if (!process.versions.bun) return given;
  let line;
  try {
    line = fs.readFileSync("/proc/self/cmdline", "utf8").split("\0").slice(0, -1);
  } catch {
    return given;
  }
  const tail = line.slice(-given.length - 1);
  const dash = tail.indexOf("--");
  const rest = tail.filter((_, i) => i !== dash);
  return dash >= 0 && rest.length === given.length && rest.every((a, i) => a === given[i]) ? tail : given;
})();
const platform = `${process.platform}-${process.arch}`;
const exe = posix ? "waitsec" : "waitsec.exe";
const mine = `waitsec-${platform}`;
const debug = !["", "0", undefined].includes(env("WAITSEC_DEBUG"));
const say = (text) => {
  if (debug) process.stderr.write(`waitsec: ${text}\n`);
};
const read = (file) => {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch {
    return undefined;
  }
};
const manifest = read(path.join(__dirname, "package.json")) || {};

// The folder of the package NAME of this launcher's version, only where its
// installers put it: in the launcher's own node_modules (npm install -g),
// else in the node_modules that holds the launcher, else where Plug'n'Play
// (or Deno's own store) resolves it from here.  Never one further up, nor
// through NODE_PATH: another user's may be there.
function find(name) {
  const places = [path.join(__dirname, "node_modules", name)];
  const held = path.basename(path.dirname(__dirname)) === "node_modules";
  if (held) places.push(path.join(path.dirname(__dirname), name));
  if (process.versions.pnp || (process.versions.deno && !held)) {
    try {
      places.push(path.dirname(require.resolve(`${name}/package.json`)));
    } catch {
      // Not installed.
    }
  }
  return places.find((place) => {
    const found = read(path.join(place, "package.json"));
    return found !== undefined && found.name === name && found.version === manifest.version;
  });
}

// Why the kernel would refuse FILE, if it would: a failed execve aborts
// Node 22, and /bin/sh runs such a file as a script.  An ELF file must
// hold its program headers and each segment that is loaded.
function refused(file) {
  if (process.platform !== "linux") return undefined;
  let fd;
  try {
    fd = fs.openSync(file, "r");
    const size = fs.fstatSync(fd).size;
    const at = (offset, length) => {
      const buffer = Buffer.alloc(length);
      return fs.readSync(fd, buffer, 0, length, offset) === length ? buffer : undefined;
    };
    const head = at(0, 64) || at(0, 2) || Buffer.alloc(0);
    if (head.toString("latin1", 0, 2) === "#!") return undefined;
    const wide = head[4] === 2;
    const big = head[5] === 2;
    if (head.toString("latin1", 0, 4) !== "\x7fELF" || head.length < 64) return "not an executable";
    const word = (buffer, offset, bytes) => {
      if (bytes === 8) return Number(big ? buffer.readBigUInt64BE(offset) : buffer.readBigUInt64LE(offset));
      if (bytes === 4) return big ? buffer.readUInt32BE(offset) : buffer.readUInt32LE(offset);
      return big ? buffer.readUInt16BE(offset) : buffer.readUInt16LE(offset);
    };
    const phoff = word(head, wide ? 0x20 : 0x1c, wide ? 8 : 4);
    const entry = word(head, wide ? 0x36 : 0x2a, 2);
    const count = word(head, wide ? 0x38 : 0x2c, 2);
    const headers = phoff + entry * count <= size && at(phoff, entry * count);
    if (!headers || entry < (wide ? 56 : 32)) return "truncated";
    for (let i = 0; i < count; i++) {
      const h = i * entry;
      const offset = word(headers, h + (wide ? 8 : 4), wide ? 8 : 4);
      const filesz = word(headers, h + (wide ? 32 : 16), wide ? 8 : 4);
      if (word(headers, h, 4) === 1 && offset + filesz > size) return "truncated";
    }
    return undefined;
  } catch (error) {
    return error.message;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

// The command that adds the missing package for the manager in use, in a
// form that the next install keeps: npm's --omit=optional would drop an
// optional dependency again, the project's include=optional it cannot.
function mend(name) {
  const manager = (env("npm_config_user_agent") || "").split("/")[0];
  const commands = {
    pnpm: `pnpm add --save-optional ${name}@${manifest.version}`,
    yarn: `yarn add --optional ${name}@${manifest.version}`,
    bun: `bun add --optional ${name}@${manifest.version}`,
  };
  return commands[manager] ||
    "npm config set --location=project include=optional, then npm install (no --omit=optional undoes that)";
}

// The binary, and why that one.
let binary;
const given = env("WAITSEC_BINARY");
if (given) {
  binary = given;
  say(`starting ${binary}, as WAITSEC_BINARY says`);
} else {
  const place = find(mine);
  if (place !== undefined) {
    binary = path.join(place, exe);
    say(`starting ${binary}, from the package ${mine}`);
  } else {
    const known = Object.keys(manifest.optionalDependencies || {});
    const installed = known.filter((name) => find(name) !== undefined);
    const there = installed.length ? installed.join(", ") : "none";
    if (known.includes(mine)) {
      say(`no binary: the package ${mine}@${manifest.version}, for this machine, is not installed beside ` +
        `this launcher (installed: ${there}), as after an install with --omit=optional, or one for another ` +
        `platform; waiting by itself. To mend it: ${mend(mine)}`);
    } else {
      say(`no binary: waitsec has no package for ${platform} (for: ${known.join(", ") || "none"}); ` +
        "waiting by itself. To start a waitsec of your own: WAITSEC_BINARY=/path/to/waitsec");
    }
  }
}

// What cannot start is seen first: a failed execve aborts Node 22.
const cannot = (why) => {
  if (given) {
    process.stderr.write(`waitsec: ${binary}: ${why}\n`);
    process.exit(1);
  }
  say(`${binary} cannot start (${why}); waiting by itself`);
  binary = undefined;
};
if (binary !== undefined) {
  try {
    fs.accessSync(binary, fs.constants.X_OK);
    const why = refused(binary);
    if (why) cannot(why);
  } catch (error) {
    cannot(error.message);
  }
}

// The binary in the launcher's place.  A caught signal would be lost in
// the exec, so none is listened to; SIGPIPE and SIGXFSZ, which Node
// ignores and an exec keeps ignored, are set back to their default first.
// Not asked whether a SIGUSR1 in Node's start-up opened the inspector:
// loading it would cost a tenth of Node's start-up.
if (binary !== undefined && exec) {
  for (const signal of ["SIGPIPE", "SIGXFSZ"]) {
    process.on(signal, () => {});
    process.removeAllListeners(signal);
  }
  try {
    process.execve(binary, [binary, ...args], process.env);
  } catch (error) {
    cannot(error.message);
  }
}
if (binary === undefined) {
  require("./alone.js")(args[0], state, exec ? passed() : []);
} else if (!exec) {
  require("./relay.js")(binary, args, state, () => {
    binary = undefined;
    require("./alone.js")(args[0], state, []);
  });
}
