// The API document as served, checked in node:
// - against the OpenAPI 3.1 schema, for the route table's document and for
//   the document of the fully documented table; every "$ref" resolves and
//   every component is a valid JSON Schema 2020-12;
// - the data interface's messages of messages.json against the documented
//   message ("Interface.Wrapper"): admitted exactly when the intake accepts
//   them (messages_test.cpp holds the intake to the same verdicts).
// Usage: node document.mjs <openapi_served>
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { Validator } from "@seriousme/openapi-schema-validator";
import Ajv2020 from "ajv/dist/2020.js";

const served = process.argv[2];
const here = dirname(fileURLToPath(import.meta.url));
let failed = 0;
let passed = 0;

function check(ok, what, detail = "") {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.error(`FAIL ${what}${detail ? "\n" + detail : ""}`);
  }
}

function references(node, out = []) {
  if (Array.isArray(node)) {
    for (const item of node) references(item, out);
  } else if (node && typeof node === "object") {
    for (const [key, value] of Object.entries(node)) {
      if (key === "$ref") out.push(value);
      else references(value, out);
    }
  }
  return out;
}

function schemaChecker(document) {
  // Formats ("int32", "int64", "float") describe, they are not checked.
  const ajv = new Ajv2020({ strict: false, validateFormats: false, allErrors: true });
  for (const [name, schema] of Object.entries(document.components.schemas)) {
    check(ajv.validateSchema(schema), `component ${name} is a JSON Schema 2020-12`, JSON.stringify(ajv.errors));
  }
  ajv.addSchema(document, "api");
  return ajv;
}

const documents = {};
for (const which of ["document", "expected"]) {
  const text = execFileSync(served, [which], { encoding: "utf8" });
  const document = JSON.parse(text);
  documents[which] = document;

  const validator = new Validator();
  const result = await validator.validate(document);
  check(result.valid && validator.version === "3.1", `${which}: valid OpenAPI 3.1`,
        JSON.stringify(result.errors, null, 1));

  for (const ref of references(document)) {
    const prefix = "#/components/schemas/";
    check(ref.startsWith(prefix) && ref.slice(prefix.length) in document.components.schemas,
          `${which}: ${ref} resolves`);
  }
  schemaChecker(document);
}
check(Object.keys(documents.expected.paths).length === 18, "the documented table has 18 paths");
check(Object.keys(documents.expected.components.schemas).length === 53, "the documented table has 53 components");

// The messages against the served document's message schema.
const ajv = schemaChecker(documents.document);
const message = ajv.compile({ $ref: "api#/components/schemas/Interface.Wrapper" });
const cases = JSON.parse(readFileSync(join(here, "messages.json"), "utf8"));
for (const c of cases) {
  const admitted = message(c.body);
  check(admitted === (c.intake === "accepted"),
        `message ${c.name}: the intake ${c.intake === "accepted" ? "accepts" : "refuses"} it, the document ${admitted ? "admits" : "refuses"} it`,
        JSON.stringify(c.body) + (admitted ? "" : "\n" + JSON.stringify(message.errors?.slice(0, 3))));
}

console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed ? 1 : 0;
