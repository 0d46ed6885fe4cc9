// Serves the built set on 127.0.0.1 and opens pages in Debian's Chromium with the
// fake bridge installed and the page's clock under the test's control.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { mkdirSync } from "node:fs";
import { extname, join, normalize, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const frontendRoot = join(here, "..", "..");
const distRoot = join(frontendRoot, "dist");
export const artifactsDir = process.env.QUILL_FRONTEND_ARTIFACTS ?? join(frontendRoot, "..", "..", "build", "test", "frontend-page-artifacts");
mkdirSync(artifactsDir, { recursive: true });
// A benchmark's world: its full size, or with QUILL_BENCH_SMOKE=1 (the test build's
// bench-smoke run) the small one, which only shows that the benchmark still runs.
export const benchSize = (full, smoke) => (process.env.QUILL_BENCH_SMOKE === "1" ? smoke : full);

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };

export async function startServer() {
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname)).replace(/^\/+/, "");
    const file = join(distRoot, path && !path.startsWith("..") ? path : "index.html");
    try {
      const body = await readFile(file);
      response.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(200, { "content-type": "text/html" });
      response.end(await readFile(join(distRoot, "index.html")));
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QUILL_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run"],
  });
}

const fakeBridge = readFile(join(here, "fake-bridge.js"), "utf8");
const statsFixture = readFile(join(here, "stats-fixture.js"), "utf8");
const realtimeWorld = readFile(join(here, "realtime-world.js"), "utf8");

/** A page with the fake bridge; setup(fake) runs in the page before the frontend starts. */
export async function openPage(browser, baseUrl, { hash = "#/", locale = "en-US", setup, clock = true, deviceScaleFactor = 1 } = {}) {
  const context = await browser.newContext({ locale, viewport: { width: 1180, height: 760 }, deviceScaleFactor });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  await page.addInitScript({ content: await fakeBridge });
  await page.addInitScript({ content: await statsFixture });
  await page.addInitScript({ content: await realtimeWorld });
  if (Array.isArray(setup)) await page.addInitScript(setup[0], setup[1]);
  else if (setup) await page.addInitScript(setup);
  // `clock` may name the page's start time instead
  if (clock) await page.clock.install({ time: new Date(clock === true ? "2026-03-02T12:00:00Z" : clock) });
  await page.goto(baseUrl + hash);
  return { page, context, errors };
}

export const fakeCount = (page, command) => page.evaluate((c) => window.__quillFake.count(c), command);
export const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__quillFake.emit(n, p), [name, payload]);
/** Waits for the element's and its descendants' transitions, which run on the real clock, not the page's. */
export const settled = (locator) => locator.evaluate((element) => Promise.all(element.getAnimations({ subtree: true }).map((a) => a.finished)));

/** A pending connection request as the service lists it. */
export const pendingRequest = (id, extra = {}) => ({
  appId: id * 10, appIdentityId: id, name: `App ${id}`, path: `C:\\Program Files\\App${id}\\app${id}.exe`,
  signatureStatus: "valid", outbound: true, protocol: 6, pendingCount: 1, attemptCount: 2,
  firstSeen: 1772452800, lastSeen: 1772452860, remoteEndpoints: ["203.0.113.7:443"], remoteNames: ["example.test"], ...extra,
});

/** The renderer main thread's tasks ("RunTask" events) while `run` runs, from Chromium's timeline. */
export async function mainThreadTasks(cdp, run) {
  await cdp.send("Tracing.start", { categories: "devtools.timeline,disabled-by-default-devtools.timeline", transferMode: "ReturnAsStream" });
  await run();
  const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.end");
  const { stream } = await complete;
  let text = "";
  for (;;) {
    const chunk = await cdp.send("IO.read", { handle: stream });
    text += chunk.data;
    if (chunk.eof) break;
  }
  const parsed = JSON.parse(text);
  const events = Array.isArray(parsed) ? parsed : parsed.traceEvents;
  const main = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  return events.filter((e) => e.ph === "X" && e.name === "RunTask" && main.has(`${e.pid}:${e.tid}`));
}
