// validate.js FILE...: each FILE must be a valid CycloneDX 1.6 SBOM under
// the library's strict JSON validator.
"use strict";
const fs = require("fs");
const cdx = require("@cyclonedx/cyclonedx-library");

(async () => {
  const validator = new cdx.Validation.JsonStrictValidator(cdx.Spec.Version.v1dot6);
  let invalid = 0;
  for (const file of process.argv.slice(2)) {
    const errors = await validator.validate(fs.readFileSync(file, "utf8"));
    if (errors !== null) {
      invalid++;
      console.error(file + ": " + JSON.stringify(errors));
    }
  }
  process.exit(invalid === 0 ? 0 : 1);
})().catch((error) => {
  console.error(error);
  process.exit(2);
});
