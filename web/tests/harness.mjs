// What the browser tests share: a run of the built runner with its page served on a free port, and a
// headless Debian chromium driven through playwright-core (which downloads nothing).
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync } from "node:fs";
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

// Waits for `condition` to hold, looking every few milliseconds, failing with `what` after `ms`.
export async function until(condition, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await condition();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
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
