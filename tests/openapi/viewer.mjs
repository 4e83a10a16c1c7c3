// The documentation viewer in headless Chromium: the page loads, renders the
// document's title, lists every operation of the document it serves, and shows
// no error or warning box.
// Usage: node viewer.mjs <openapi_served> <chromium> document|expected [operations]
// With [operations], the viewer must list exactly that many.
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { once } from "node:events";

const [served, chromium, which, count] = process.argv.slice(2);

const server = spawn(served, ["serve", which], { stdio: ["ignore", "pipe", "inherit"] });
let failed = 0;
let passed = 0;
function check(ok, what, detail = "") {
  if (ok) passed++;
  else {
    failed++;
    console.error(`FAIL ${what}${detail ? "\n" + detail : ""}`);
  }
}

try {
  let output = "";
  while (!/port (\d+)\n/.test(output)) {
    const [chunk] = await Promise.race([
      once(server.stdout, "data"),
      once(server, "exit").then(() => { throw new Error("the server ended"); }),
    ]);
    output += chunk;
  }
  const port = output.match(/port (\d+)\n/)[1];
  const base = `http://127.0.0.1:${port}`;
  const document = await (await fetch(`${base}/api/openapi.json`)).json();
  const documented = Object.values(document.paths)
    .flatMap((item) => Object.values(item).map((operation) => operation.operationId))
    .sort();

  const profile = mkdtempSync(join(tmpdir(), "openapi-viewer-"));
  let dom;
  try {
    dom = await new Promise((resolve, reject) => {
      execFile(chromium, [
        "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        `--user-data-dir=${profile}`, "--virtual-time-budget=30000", "--dump-dom", `${base}/api/swagger-ui/`,
      ], { timeout: 150000, maxBuffer: 64 * 1024 * 1024 }, (error, stdout, stderr) => {
        if (error) reject(new Error(`${chromium}: ${error.message}\n${stderr}`));
        else resolve(stdout);
      });
    });
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }

  // Swagger UI gives each operation the id "operations-<tag>-<operationId>".
  const listed = [...dom.matchAll(/id="operations-default-([^"]+)"/g)].map((m) => m[1]).sort();
  check(dom.includes(document.info.title), "the page shows the document's title");
  check(JSON.stringify(listed) === JSON.stringify(documented), "the viewer lists every documented operation",
        `listed:     ${listed.join(" ")}\ndocumented: ${documented.join(" ")}`);
  if (count !== undefined) check(listed.length === Number(count), `the viewer lists ${count} operations`,
                                 `listed ${listed.length}`);
  // Swagger UI's boxes for what it could not read or does not support, by
  // their classes: the errors pane and the warnings about the document
  // ("errors-wrapper", inside "error-wrapper" for each item), a version or
  // dialect it cannot render ("version-pragma"), a configuration it could not
  // load ("failed-config"). Looked for once the page shows the operations.
  const boxClasses = new Set(["errors-wrapper", "error-wrapper", "version-pragma", "failed-config"]);
  const boxes = [...dom.matchAll(/<[a-z0-9]+ [^>]*class="([^"]*)"/g)]
    .filter((m) => m[1].split(/\s+/).some((c) => boxClasses.has(c)));
  const textFrom = (at) => dom.slice(at, at + 800).replace(/<[^>]*(>|$)/g, " ").replace(/\s+/g, " ").trim();
  check(boxes.length === 0, "the viewer shows no error or warning box",
        boxes.map((m) => `${m[1]}: ${textFrom(m.index)}`).join("\n"));
} catch (e) {
  check(false, "the viewer loads", e.stack);
} finally {
  server.kill();
}

console.log(`${passed} passed, ${failed} failed`);
process.exitCode = failed ? 1 : 0;
