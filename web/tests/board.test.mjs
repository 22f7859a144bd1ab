// The board page in headless chromium: what a person sees and does on it, checked against the run.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { pathToFileURL } from "node:url";

import { cli, now, openBrowser, openPage, readPng, runToEnd, startRun, tempDir, until, webDir } from "./harness.mjs";

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser?.close(); });

const lit = (page, id) => page.getAttribute(`[data-testid=led-${id}]`, "data-lit").then((v) => v === "1");
const batches = (page) => page.evaluate(() => window.vboard.board.batches);
const ps = (seconds) => BigInt(Math.round(seconds * 1e6)) * 1000000n;

test("blinkseq's three LEDs light in their phase order", async () => {
  const run = await startRun(["blinkseq", "--paused"]);
  try {
    const page = await openPage(browser, run);
    // Every set of lit LEDs the page shows, in order, until 2.2 s of virtual time.
    await page.evaluate(() => {
      window.seen = [];
      const look = () => {
        const on = [...document.querySelectorAll("[data-testid^=led-]")]
          .filter((e) => e.dataset.lit === "1").map((e) => e.dataset.testid.slice(4)).sort().join("+");
        if (window.seen.at(-1) !== on) window.seen.push(on);
      };
      look();
      new MutationObserver(look).observe(document.getElementById("board"), { attributes: true, subtree: true });
    });
    await page.evaluate(() => window.vboard.send({ type: "speed", factor: 4 }));
    await page.click("[data-testid=resume]");
    await until(async () => (await now(page)) > ps(2.2), "2.2 s of virtual time", 30000);
    const seen = (await page.evaluate(() => window.seen)).filter((s) => s !== "");
    assert.deepEqual(seen.slice(0, 5), ["LED3", "LED2", "LED1", "LED1+LED2+LED3", "LED3"]);
  } finally {
    await run.stop();
  }
});

test("pressing SW1 in keymirror lights LED3, and letting go darkens it", async () => {
  const run = await startRun(["keymirror"]);
  try {
    const page = await openPage(browser, run);
    await until(async () => !(await lit(page, "LED3")) && (await now(page)) > ps(0.05), "keymirror running with LED3 dark");
    await page.hover("[data-testid=switch-SW1]");
    await page.mouse.down();
    await until(() => lit(page, "LED3"), "LED3 lit while SW1 is held");
    assert.equal(await lit(page, "LED2"), false);
    await page.mouse.up();
    await until(async () => !(await lit(page, "LED3")), "LED3 dark once SW1 is let go");
  } finally {
    await run.stop();
  }
});

test("pause holds virtual time and a step advances it exactly", async () => {
  const run = await startRun(["blinkseq", "--paused"]);
  try {
    const page = await openPage(browser, run);
    const held = await now(page);
    assert.equal(held, 0n);
    await page.fill("[data-testid=step-span]", "250ms");
    await page.click("[data-testid=step]");
    await until(async () => (await now(page)) === ps(0.25), "the step to 250 ms");
    assert.equal(await lit(page, "LED3"), true);
    assert.equal(await lit(page, "LED2"), false);
    // Batches keep coming while paused, and time stands.
    const seen = await batches(page);
    await until(async () => (await batches(page)) > seen + 5, "batches while paused");
    assert.equal(await now(page), ps(0.25));
    await page.fill("[data-testid=step-span]", "300ms");
    await page.click("[data-testid=step]");
    await until(async () => (await now(page)) === ps(0.55), "the step to 550 ms");
    assert.equal(await lit(page, "LED2"), true);
    assert.equal(await lit(page, "LED3"), false);
    assert.equal(await page.textContent("[data-testid=state]"), "paused");
    await page.click("[data-testid=resume]");
    await until(async () => (await now(page)) > ps(0.6), "time going on after resume");
  } finally {
    await run.stop();
  }
});

test("panelclock's panel on the page is --screenshot's picture, pixel for pixel", async () => {
  const dir = tempDir();
  const png = join(dir, "panel.png");
  const shot = await runToEnd(["run", "panelclock", "--for", "1.5s", "--screenshot", png]);
  assert.equal(shot.status, 0, shot.err);
  const expected = readPng(readFileSync(png));
  const run = await startRun(["panelclock", "--paused"]);
  try {
    const page = await openPage(browser, run);
    await page.fill("[data-testid=step-span]", "1.5s");
    await page.click("[data-testid=step]");
    await until(async () => (await now(page)) === ps(1.5), "the step to 1.5 s");
    const canvas = await page.evaluate(() => {
      const c = document.querySelector("[data-testid=panel-panel]");
      const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let text = "";
      for (let i = 0; i < data.length; i += 8192) text += String.fromCharCode(...data.subarray(i, i + 8192));
      return { width: c.width, height: c.height, rgba: text };
    });
    canvas.rgba = Buffer.from(canvas.rgba, "latin1");
    assert.deepEqual([canvas.width, canvas.height], [expected.width, expected.height]);
    let lit = 0;
    for (let i = 0, j = 0; i < canvas.rgba.length; i += 4, j += 3) {
      const got = [canvas.rgba[i], canvas.rgba[i + 1], canvas.rgba[i + 2]];
      const want = [expected.rgb[j], expected.rgb[j + 1], expected.rgb[j + 2]];
      if (got.join() !== want.join()) {
        const p = i / 4;
        assert.fail(`pixel ${p % canvas.width},${Math.floor(p / canvas.width)}: page ${got}, screenshot ${want}`);
      }
      if (want[0] > 0x80) lit++;
    }
    assert.ok(lit > 1000, "the panel shows something");
  } finally {
    await run.stop();
  }
});

test("inputs made in the page, journalled, replay to the same trace", async () => {
  const dir = tempDir();
  const journal = join(dir, "inputs.yaml"), live = join(dir, "live.vcd"), again = join(dir, "again.vcd");
  const run = await startRun(["keymirror", "--paused", "--for", "1s", "--record-inputs", journal, "--vcd", live]);
  const page = await openPage(browser, run);
  // Steps through the page's API: a click on the step button would move the pointer off SW1.
  const step = async (span, to) => {
    await page.evaluate((span) => window.vboard.send({ type: "step", span }), span);
    await until(async () => (await now(page)) === to, `the step to ${to} ps`);
  };
  await step("100ms", ps(0.1));
  await page.hover("[data-testid=switch-SW1]");
  await page.mouse.down();
  await step("200ms", ps(0.3));
  assert.equal(await lit(page, "LED3"), true);
  await page.mouse.up();
  await step("150ms", ps(0.45));
  assert.equal(await lit(page, "LED3"), false);
  await page.click("[data-testid=resume]");
  assert.equal(await run.ended, 0, run.stderr());
  const recorded = readFileSync(journal, "utf8");
  assert.match(recorded, /- set: \{ 'SW1\.pressed': '1' \}/);
  const replay = await runToEnd(["run", "keymirror", "--replay", journal, "--for", "1s", "--vcd", again]);
  assert.equal(replay.status, 0, replay.err);
  const trace = readFileSync(live, "utf8");
  assert.equal(readFileSync(again, "utf8"), trace);
  const untouched = join(dir, "untouched.vcd");
  assert.equal((await runToEnd(["run", "keymirror", "--for", "1s", "--vcd", untouched])).status, 0);
  assert.notEqual(readFileSync(untouched, "utf8"), trace, "the inputs show in the trace");
  const scenario = await runToEnd(["scenario", journal]);
  assert.equal(scenario.status, 0, scenario.err);
});

test("a recording plays back in the page by virtual time, from the disk and from vboard view", async () => {
  const dir = tempDir();
  const recording = join(dir, "blinkseq.jsonl");
  const recorded = await runToEnd(["run", "blinkseq", "--for", "1.2s", "--web", "0", "--web-record", recording]);
  assert.equal(recorded.status, 0, recorded.err);
  const check = async (page) => {
    await page.click("[data-testid=pause]");
    await page.fill("[data-testid=step-span]", "600ms");
    await page.click("[data-testid=step]");
    await until(async () => (await now(page)) >= ps(0.6), "the recording at 600 ms");
    assert.deepEqual([await lit(page, "LED1"), await lit(page, "LED2"), await lit(page, "LED3")], [false, true, false]);
    await page.fill("[data-testid=step-span]", "500ms");
    await page.click("[data-testid=step]");
    await until(async () => (await now(page)) >= ps(1.1), "the recording at 1.1 s");
    assert.deepEqual([await lit(page, "LED1"), await lit(page, "LED2"), await lit(page, "LED3")], [true, false, false]);
  };
  // Opened from the disk: no server at all.
  const page = await browser.newPage();
  await page.goto(pathToFileURL(join(webDir(), "index.html")).href);
  await page.setInputFiles("[data-testid=recording-file]", recording);
  await until(() => page.evaluate(() => window.vboard.board.snapshots > 0), "the recording loaded");
  await check(page);
  await page.close();
  // Served by vboard view.
  const viewer = spawn(cli, ["view", recording, "--web", "0"], { stdio: ["ignore", "ignore", "pipe"] });
  let said = "";
  viewer.stderr.on("data", (d) => (said += d));
  try {
    const url = await until(() => said.match(/\[vboard\] recording page: (\S+)/)?.[1], "the viewer's address");
    const served = await browser.newPage();
    await served.goto(url);
    await until(() => served.evaluate(() => window.vboard.board.snapshots > 0), "the recording loaded");
    await check(served);
  } finally {
    viewer.kill("SIGTERM");
  }
});
