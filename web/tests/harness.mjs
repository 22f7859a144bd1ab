// What the browser tests share: a run of the built runner with its page served on a free port, and a
// headless Debian chromium driven through playwright-core (which downloads nothing).
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync } from "node:fs";
import zlib from "node:zlib";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const cli = process.env.VBOARD_CLI;
if (!cli) throw new Error("VBOARD_CLI names the runner to test");

// Debian's chromium: the binary itself (the wrapper script in /usr/bin takes the same flags).
export function chromiumPath() {
  for (const p of [process.env.VBOARD_CHROMIUM, "/usr/lib/chromium/chromium", "/usr/bin/chromium"]) {
    if (p && existsSync(p)) return p;
  }
  throw new Error("Debian's chromium is not installed (apt-get install chromium)");
}

export const tempDir = () => mkdtempSync(join(process.env.TEST_TMPDIR ?? tmpdir(), "vboard-web-"));

// Waits for `condition` to hold, looking every few milliseconds, failing with `what` (or what it gives)
// after `ms`.
export async function until(condition, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await condition();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === "function" ? await what() : what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// `vboard run ARGS --web 0`: resolves once the page's address is printed; `stderr()` is what it said so
// far, `ended` resolves with its exit status.
export async function startRun(args, { cwd } = {}) {
  const child = spawn(cli, ["run", ...args, "--web", "0"], { cwd, stdio: ["ignore", "pipe", "pipe"] });
  let err = "", out = "";
  child.stderr.on("data", (d) => (err += d));
  child.stdout.on("data", (d) => (out += d));
  const ended = new Promise((r) => child.on("exit", (code, signal) => r(code ?? 128 + (signal === "SIGTERM" ? 15 : 9))));
  const url = await until(() => err.match(/\[vboard\] board page: (http:\/\/\S+)/)?.[1] ??
    (child.exitCode !== null ? Promise.reject(new Error(`the run ended: ${err}`)) : null), "the page's address");
  return {
    url, child, ended, stderr: () => err, stdout: () => out,
    async stop() { if (child.exitCode === null) child.kill("SIGTERM"); return ended; },
  };
}

export async function openBrowser() {
  return chromium.launch({ executablePath: chromiumPath(), headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"] });
}

// A page of the run, once its first snapshot has been drawn.
export async function openPage(browser, run) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
  page.on("pageerror", (e) => { throw e; });
  await page.goto(run.url);
  await page.evaluate(() => window.vboard.ready);
  return page;
}

export const now = (page) => page.evaluate(() => BigInt(window.vboard.now()).toString()).then(BigInt);

// The RGB pixels of an 8-bit RGB PNG (as --screenshot writes), as { width, height, rgb }.
export function readPng(bytes) {
  const { inflateSync } = zlib;
  let at = 8, width = 0, height = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at), type = bytes.toString("latin1", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0); height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 2) throw new Error("not an 8-bit RGB PNG");
    } else if (type === "IDAT") data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 3, rgb = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= 3 ? rgb[y * stride + x - 3] : 0, b = y > 0 ? rgb[(y - 1) * stride + x] : 0;
      const c = x >= 3 && y > 0 ? rgb[(y - 1) * stride + x - 3] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const add = [0, a, b, (a + b) >> 1, paeth][filter];
      rgb[y * stride + x] = (line[x] + add) & 0xff;
    }
  }
  return { width, height, rgb };
}

// `vboard ARGS` to its end: { status, out, err }.
export function runToEnd(args, options = {}) {
  return new Promise((resolve) => {
    const child = spawn(cli, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
    let out = "", err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    child.on("exit", (status) => resolve({ status, out, err }));
  });
}

// Where the tests leave the screenshots of the page for people to look at.
export function screenshotDir() {
  const dir = process.env.VBOARD_SCREENSHOTS ?? join(tempDir(), "screenshots");
  mkdirSync(dir, { recursive: true });
  return dir;
}

// The built page: where the runner serves it from.
export const webDir = () => process.env.VBOARD_WEB_DIR ?? new URL("../../build/web", import.meta.url).pathname;
