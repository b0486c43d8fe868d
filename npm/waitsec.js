#!/usr/bin/env node
// Starts the waitsec binary of this machine's platform package, passes on
// the signals that Node can catch, and ends as the binary ended: by the
// same signal, so that a shell's loop stops on an interrupt.
"use strict";
const { spawn } = require("child_process");
const { constants } = require("os");

// Listened to before anything else: without a listener, SIGUSR1 starts
// Node's inspector.
const passed = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGTERM", "SIGUSR1", "SIGUSR2", "SIGALRM", "SIGBREAK"];
let pid;
const pending = [];
const pass = (signal) => {
  if (pid === undefined) pending.push(signal);
  else try { process.kill(pid, signal); } catch { /* already gone */ }
};
const listened = [];
for (const signal of passed) {
  if (constants.signals[signal] === undefined) continue;
  try {
    process.on(signal, pass);
    listened.push(signal);
  } catch {
    // Not catchable on this platform.
  }
}

const platform = `${process.platform}-${process.arch}`;
const exe = process.platform === "win32" ? "waitsec.exe" : "waitsec";
let binary;
try {
  binary = require.resolve(`waitsec-${platform}/${exe}`);
} catch {
  process.stderr.write(`waitsec: no binary for ${platform}: the package waitsec-${platform} is not installed\n`);
  process.exit(1);
}

// A SIGUSR1 in Node's start-up, before that listener, has opened the
// inspector already (and Node has said so on stderr): close it, and pass
// the signal on, unless the inspector was asked for.
const asked = [...process.execArgv, ...(process.env.NODE_OPTIONS || "").split(/\s+/)]
  .some((option) => option.startsWith("--inspect"));
const inspected = () => {
  try {
    const inspector = require("inspector");
    if (asked || inspector.url() === undefined) return;
    inspector.close();
    pass("SIGUSR1");
  } catch {
    // Node without an inspector.
  }
};
inspected();
setImmediate(inspected);

// Node names no real-time signal: a death by one comes as code 0, signal
// null.  So on POSIX a shell waits for the binary and writes its status to
// fd 3, after the binary's own pid, which the signals are passed to.  Its
// own stderr, where it tells of a death by a signal, is /dev/null: the
// binary's is fd 4.
const posix = process.platform !== "win32";
const waiter = '/bin/sh -c \'echo "$$" >&3 && exec "$0" "$@" 2>&4 3>&- 4>&-\' "$0" "$@"\n' +
  'echo "$?" >&3\n';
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
