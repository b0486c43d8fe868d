// Preloaded by the npm check (node -r): the launcher on a Mac, a platform
// that no waitsec package is for.
"use strict";
Object.defineProperty(process, "platform", { value: "darwin" });
