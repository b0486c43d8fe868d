#!/usr/bin/env node
// Starts the waitsec binary of this machine's platform package and ends as
// it ended: by the same signal, so that a shell's loop stops on an
// interrupt.  Where Node can, it becomes the binary (execve: one process,
// the binary's pid, no relay); otherwise it passes on the signals that Node
// can catch.  Where no binary can be started, it waits by itself.
"use strict";
const { constants } = require("os");
const path = require("path");

const posix = process.platform !== "win32";
const exec = posix && typeof process.execve === "function";
const passed = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGTERM", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGBREAK"]
  .filter((signal) => constants.signals[signal] !== undefined);
// Without execve, listened to before anything else: without a listener,
// SIGUSR1 starts Node's inspector.  Those caught are held until it is
// known what passes them on.
const pending = [];
let pass = (signal) => pending.push(signal);
const listened = [];
if (!exec) {
  for (const signal of passed) {
    try {
      process.on(signal, (name) => pass(name));
      listened.push(signal);
    } catch {
      // Not catchable on this platform.
    }
  }
}
const platform = `${process.platform}-${process.arch}`;
const exe = posix ? "waitsec" : "waitsec.exe";
const mine = `waitsec-${platform}`;
const debug = !["", "0", undefined].includes(process.env.WAITSEC_DEBUG);
const say = (text) => {
  if (debug) process.stderr.write(`waitsec: ${text}\n`);
};

// The binary, and why that one.
let binary;
if (process.env.WAITSEC_BINARY) {
  binary = process.env.WAITSEC_BINARY;
  say(`starting ${binary}, as WAITSEC_BINARY says`);
} else {
  try {
    binary = require.resolve(`${mine}/${exe}`);
    say(`starting ${binary}, from the package ${mine}`);
  } catch {
    let manifest = {};
    try {
      manifest = require(path.join(__dirname, "package.json"));
    } catch {
      // Run from the source tree.
    }
    const known = Object.keys(manifest.optionalDependencies || {});
    const installed = known.filter((name) => {
      try {
        return require.resolve(`${name}/package.json`) !== undefined;
      } catch {
        return false;
      }
    });
    const there = installed.length ? installed.join(", ") : "none";
    if (known.includes(mine)) {
      say(`no binary: the package ${mine}, for this machine, is not installed (installed: ${there}), ` +
        "as after an install with --omit=optional, or one for another platform; waiting by itself. " +
        `To mend it: npm install --save-optional ${mine}@${manifest.version}, ` +
        "or install waitsec again without --omit=optional");
    } else {
      say(`no binary: waitsec has no package for ${platform} (for: ${known.join(", ") || "none"}); ` +
        "waiting by itself. To start a waitsec of your own: WAITSEC_BINARY=/path/to/waitsec");
    }
  }
}

// A SIGUSR1 in Node's start-up, before any listener, has opened the
// inspector already (and Node has said so on stderr): true if so, and the
// inspector is closed again, unless it was asked for.
const asked = [...process.execArgv, ...(process.env.NODE_OPTIONS || "").split(/\s+/)]
  .some((option) => option.startsWith("--inspect"));
const inspected = () => {
  try {
    const inspector = require("inspector");
    if (asked || inspector.url() === undefined) return false;
    inspector.close();
    return true;
  } catch {
    return false; // Node without an inspector.
  }
};

// Ends the launcher by SIGNAL, or with its status where it cannot.
// Stopping signals are passed on as a status: the launcher must not stop.
// So are all on Windows, where a process has no signal to end by.
const stopping = new Set(["SIGSTOP", "SIGTSTP", "SIGTTIN", "SIGTTOU"].map((s) => constants.signals[s]));
const end = (signal) => {
  for (const name of listened) process.removeAllListeners(name);
  process.exitCode = 128 + signal;
  if (posix && !stopping.has(signal)) {
    try {
      process.kill(process.pid, signal);
    } catch {
      // Left to the status.
    }
  }
};

// The binary in the launcher's place.  A caught signal would be lost in
// the exec, so none is listened to; SIGPIPE, which Node ignores and an
// exec keeps ignored, is set back to its default first.  Not asked whether
// a SIGUSR1 in Node's start-up opened the inspector: loading it would cost
// a tenth of Node's start-up.
const become = () => {
  process.on("SIGPIPE", () => {});
  process.removeAllListeners("SIGPIPE");
  process.execve(binary, [binary, ...process.argv.slice(2)], process.env);
};

// A failed execve aborts Node: what cannot start is seen first.
if (binary !== undefined) {
  try {
    require("fs").accessSync(binary, require("fs").constants.X_OK);
  } catch (error) {
    if (process.env.WAITSEC_BINARY) {
      process.stderr.write(`waitsec: ${binary}: ${error.message}\n`);
      process.exit(1);
    }
    say(`${binary} cannot start (${error.message}); waiting by itself`);
    binary = undefined;
  }
}
if (binary !== undefined && exec) {
  become();
} else if (binary === undefined) {
  alone(process.argv[2]);
} else {
  relay();
}

// Today's way, for Node without execve and for Windows: a child, and the
// signals passed on to it.  Node names no real-time signal: a death by one
// comes as code 0, signal null.  So on POSIX a shell waits for the binary
// and writes its status to fd 3, after the binary's own pid, which the
// signals are passed to.  Its own stderr, where it tells of a death by a
// signal, is /dev/null: the binary's is fd 4.
function relay() {
  let pid;
  pass = (signal) => {
    if (pid === undefined) pending.push(signal);
    else try { process.kill(pid, signal); } catch { /* already gone */ }
  };
  if (inspected()) pass("SIGUSR1");
  setImmediate(() => inspected() && pass("SIGUSR1"));

  const waiter = '/bin/sh -c \'echo "$$" >&3 && exec "$0" "$@" 2>&4 3>&- 4>&-\' "$0" "$@"\n' +
    'echo "$?" >&3\n';
  const { spawn } = require("child_process");
  const child = posix
    ? spawn("/bin/sh", ["-c", waiter, binary, ...process.argv.slice(2)], {
      stdio: ["inherit", "inherit", "ignore", "pipe", 2],
    })
    : spawn(binary, process.argv.slice(2), { stdio: "inherit", windowsHide: true });
  if (!posix) {
    pid = child.pid;
    pending.splice(0).forEach(pass);
  }

  let report = "";
  if (posix) {
    child.stdio[3].setEncoding("ascii");
    child.stdio[3].on("data", (text) => {
      report += text;
      if (pid === undefined && report.includes("\n")) {
        pid = Number(report.split("\n")[0]);
        pending.splice(0).forEach(pass);
      }
    });
  }

  child.on("error", (error) => {
    process.stderr.write(`waitsec: ${binary}: ${error.message}\n`);
    process.exit(1);
  });
  child.on("close", (code, signal) => {
    const lines = report.split("\n");
    if (signal) end(constants.signals[signal]);
    else if (posix && lines.length > 2) {
      const status = Number(lines[1]);
      if (status > 128) end(status - 128);
      else process.exitCode = status;
    } else if (posix) {
      process.stderr.write(`waitsec: ${binary} did not start\n`);
      process.exitCode = code || 1;
    } else process.exitCode = code;
  });
}

// The binary's count: white space, a sign and decimal digits, read as
// bytes (no other character is white space or a digit), the magnitude
// stopping at the 32-bit bound.
function count(text) {
  let i = 0;
  while (text[i] === " " || (text[i] >= "\t" && text[i] <= "\r")) i++;
  const negative = text[i] === "-";
  if (text[i] === "-" || text[i] === "+") i++;
  const bound = negative ? 2 ** 31 : 2 ** 31 - 1;
  let magnitude = 0;
  for (; text[i] >= "0" && text[i] <= "9"; i++) magnitude = Math.min(magnitude * 10 + Number(text[i]), bound);
  return negative ? -magnitude : magnitude;
}

// The binary's wait, where there is none: the count's whole seconds, 0 for
// a negative one, at most 4294967, on the monotonic clock (a clock change
// neither shortens nor stretches it) in steps that Node's timers hold.
// A signal ends it as it ends the binary; SIGPIPE too, which Node ignores.
function alone(text) {
  pass = (signal) => {
    end(constants.signals[signal]);
    if (!posix) process.exit();
  };
  pending.splice(0).forEach(pass);
  try {
    process.on("SIGPIPE", pass);
    listened.push("SIGPIPE");
  } catch {
    // Not on this platform.
  }
  for (const signal of exec ? passed : []) {
    try {
      process.on(signal, pass);
      listened.push(signal);
    } catch {
      // Not catchable on this platform.
    }
  }
  if (inspected()) return pass("SIGUSR1");
  setImmediate(() => inspected() && pass("SIGUSR1"));
  const seconds = text === undefined ? 0 : Math.min(Math.max(count(text), 0), 4294967);
  const until = process.hrtime.bigint() + BigInt(seconds) * 1000000000n;
  const step = () => {
    const left = (until - process.hrtime.bigint() + 999999n) / 1000000n;
    if (left > 0n) setTimeout(step, Number(left < 2147483647n ? left : 2147483647n));
  };
  step();
}
