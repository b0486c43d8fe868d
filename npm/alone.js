// The launcher's own wait, where no binary can start; and its end by the
// signal that ended the binary, which relay.js shares.
"use strict";
const { constants } = require("os");

const posix = process.platform !== "win32";

// A SIGUSR1 in Node's start-up, before any listener, has opened the
// inspector already (and Node has said so on stderr): true if so, and the
// inspector is closed again, unless it was asked for.
function inspected(state) {
  const asked = [...process.execArgv, ...(state.env("NODE_OPTIONS") || "").split(/\s+/)]
    .some((option) => option.startsWith("--inspect"));
  try {
    const inspector = require("inspector");
    if (asked || inspector.url() === undefined) return false;
    inspector.close();
    return true;
  } catch {
    return false; // No inspector, or Deno's, without --allow-sys.
  }
}

// Ends the launcher by SIGNAL, or with its status where it cannot.  The
// last listener gone, a signal is at its default again, even one that the
// runtime ignores (SIGPIPE, SIGXFSZ: both are listened to on every path).
// Stopping signals are passed on as a status: the launcher must not stop.
// So are all on Windows, where a process has no signal to end by.
const stopping = new Set(["SIGSTOP", "SIGTSTP", "SIGTTIN", "SIGTTOU"].map((s) => constants.signals[s]));
function end(state, signal) {
  for (const name of state.listened) process.removeAllListeners(name);
  process.exitCode = 128 + signal;
  if (!posix || stopping.has(signal)) return;
  try {
    process.kill(process.pid, signal);
    // Deno acts on it from another thread: not ended before, a second
    // at most.
    setTimeout(() => {}, 1000);
  } catch {
    // Left to the status.
  }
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
// A signal ends it as it ends the binary: those of LISTEN too (the ones not
// listened to yet, SIGPIPE and SIGXFSZ among them, which Node ignores).
function alone(text, state, listen) {
  state.pass = (signal) => {
    end(state, constants.signals[signal]);
    if (!posix) process.exit();
  };
  state.pending.splice(0).forEach(state.pass);
  for (const signal of listen) {
    try {
      process.on(signal, state.pass);
      state.listened.push(signal);
    } catch {
      // Not catchable here.
    }
  }
  if (inspected(state)) return state.pass("SIGUSR1");
  setImmediate(() => inspected(state) && state.pass("SIGUSR1"));
  const seconds = text === undefined ? 0 : Math.min(Math.max(count(text), 0), 4294967);
  const until = process.hrtime.bigint() + BigInt(seconds) * 1000000000n;
  const step = () => {
    const left = (until - process.hrtime.bigint() + 999999n) / 1000000n;
    if (left > 0n) setTimeout(step, Number(left < 2147483647n ? left : 2147483647n));
  };
  step();
}

module.exports = Object.assign(alone, { end, inspected });
