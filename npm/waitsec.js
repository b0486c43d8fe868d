#!/usr/bin/env node
// Starts the waitsec binary of this machine's platform package, passes on
// the stop signals that Node can catch, and ends as the binary ended.
"use strict";
const { spawn } = require("child_process");
const { constants } = require("os");

const platform = `${process.platform}-${process.arch}`;
const exe = process.platform === "win32" ? "waitsec.exe" : "waitsec";
let binary;
try {
  binary = require.resolve(`waitsec-${platform}/${exe}`);
} catch {
  process.stderr.write(`waitsec: no binary for ${platform}: the package waitsec-${platform} is not installed\n`);
  process.exit(1);
}

const child = spawn(binary, process.argv.slice(2), { stdio: "inherit", windowsHide: true });
// SIGUSR1 is Node's own, for its debugger.
const stops = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGTERM", "SIGUSR2", "SIGALRM", "SIGBREAK"];
for (const signal of stops) {
  if (constants.signals[signal] === undefined) continue;
  try {
    process.on(signal, () => child.kill(signal));
  } catch {
    // Not catchable on this platform.
  }
}
child.on("error", (error) => {
  process.stderr.write(`waitsec: ${binary}: ${error.message}\n`);
  process.exit(1);
});
child.on("exit", (code, signal) => {
  process.exit(signal ? 128 + constants.signals[signal] : code);
});
