// Preloaded by the npm check (node -r): the launcher's own wait, on a Mac,
// on a monotonic clock of the check's own that each timer moves on by its
// delay at once, less half a millisecond (Node's timers may fire that
// early).  On exit it writes to the file CLOCK_REPORT how far the clock went and each
// delay.
"use strict";
const fs = require("fs");
Object.defineProperty(process, "platform", { value: "darwin" });
const start = 1234567891n;
let now = start;
const delays = [];
process.hrtime.bigint = () => now;
global.setTimeout = (callback, ms) => {
  delays.push(ms);
  if (delays.length > 50) process.exit(3);
  now += BigInt(Math.max(ms * 1000000 - 500000, 0));
  setImmediate(callback);
};
process.on("exit", () => fs.writeFileSync(process.env.CLOCK_REPORT, `${now - start} ${delays.join(" ")}\n`));
