// The launcher's way where the runtime has no execve (older Node, Deno,
// Windows): the binary as its child, the signals passed on to it.
"use strict";
const { constants } = require("os");
const { end, inspected } = require("./alone.js");

const posix = process.platform !== "win32";

// Node names no real-time signal: a death by one comes as code 0, signal
// null.  So on POSIX a shell waits for the binary and writes its status
// to fd 3, after the binary's own pid, which the signals are passed to.
// Its own stderr, where it tells of a death by a signal, is /dev/null: the
// binary's is fd 4.  Beside the binary a watcher reads fd 5: at its end
// without a word (the launcher died of a signal that it cannot catch) it
// ends the binary, which would hold the caller's output.  Where the child
// may not be started (Deno without --allow-run), ALONE.
module.exports = function relay(binary, args, state, alone) {
  let pid;
  state.pass = (signal) => {
    if (pid === undefined) state.pending.push(signal);
    else try { process.kill(pid, signal); } catch { /* already gone */ }
  };
  if (inspected(state)) state.pass("SIGUSR1");
  setImmediate(() => inspected(state) && state.pass("SIGUSR1"));

  const waiter = '/bin/sh -c \'echo "$$" >&3 || exit\n' +
    '{ read -r _ <&5 || kill -KILL "$$"; } </dev/null >/dev/null 2>&1 3>&- 4>&- &\n' +
    'exec "$0" "$@" 2>&4 3>&- 4>&- 5<&-\' "$0" "$@"\n' +
    'echo "$?" >&3\n';
  // Deno without --allow-run throws on spawn, out of reach of a catch.
  if (globalThis.Deno && globalThis.Deno.permissions.querySync({ name: "run" }).state !== "granted") return alone();
  const { spawn } = require("child_process");
  const child = posix
    ? spawn("/bin/sh", ["-c", waiter, binary, ...args], {
      stdio: ["inherit", "inherit", "ignore", "pipe", 2, "pipe"],
    })
    : spawn(binary, args, { stdio: "inherit", windowsHide: true });
  if (!posix) {
    pid = child.pid;
    state.pending.splice(0).forEach(state.pass);
  }

  let report = "";
  // Told at the status, the watcher leaves without a kill, which could
  // meet the binary's pid taken again.
  const told = () => posix && !child.stdio[5].destroyed && child.stdio[5].end("\n");
  if (posix) {
    child.stdio[5].on("error", () => {});
    child.stdio[3].setEncoding("ascii");
    child.stdio[3].on("data", (text) => {
      report += text;
      if (pid === undefined && report.includes("\n")) {
        pid = Number(report.split("\n")[0]);
        state.pending.splice(0).forEach(state.pass);
      }
      if (report.split("\n").length > 2) told();
    });
    child.on("exit", () => child.stdio[5].destroy());
  }

  child.on("error", (error) => {
    process.stderr.write(`waitsec: ${binary}: ${error.message}\n`);
    process.exit(1);
  });
  child.on("close", (code, signal) => {
    const lines = report.split("\n");
    if (signal) end(state, constants.signals[signal]);
    else if (posix && lines.length > 2) {
      const status = Number(lines[1]);
      if (status > 128) end(state, status - 128);
      else process.exitCode = status;
    } else if (posix) {
      process.stderr.write(`waitsec: ${binary} did not start\n`);
      process.exitCode = code || 1;
    } else process.exitCode = code;
  });
};
