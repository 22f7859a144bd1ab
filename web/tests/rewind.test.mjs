// Going back in the page (the timeline), the meters of rampout and dutycycle, the fault panel, and a
// scenario watched: what a person sees and does, checked against runs of the command line.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, test } from "node:test";

import { cli, now, openBrowser, openPage, runToEnd, screenshotDir, startRun, tempDir, until, webDir } from "./harness.mjs";

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser?.close(); });

const lit = (page, id) => page.getAttribute(`[data-testid=led-${id}]`, "data-lit").then((v) => v === "1");
const leds = async (page) => [await lit(page, "LED1"), await lit(page, "LED2"), await lit(page, "LED3")];
const ps = (seconds) => BigInt(Math.round(seconds * 1e6)) * 1000000n;

async function stepTo(page, span, to) {
  await page.fill("[data-testid=step-span]", span);
  await page.click("[data-testid=step]");
  await until(async () => (await now(page)) === to, `the step to ${to} ps`);
}

test("blinkseq rewound to 1.2 s shows that phase, and going on gives the trace of a run never rewound", async () => {
  const dir = tempDir();
  const rewound = join(dir, "rewound.vcd"), plain = join(dir, "plain.vcd"), recording = join(dir, "rewound.jsonl");
  const run = await startRun(["blinkseq", "--paused", "--for", "3s", "--vcd", rewound, "--web-record", recording]);
  try {
    const page = await openPage(browser, run);
    await stepTo(page, "2.5s", ps(2.5));
    assert.equal(await page.getAttribute("[data-testid=timeline]", "max"), String(ps(2.5) / 1000000n));
    await page.fill("[data-testid=goto]", "1.2s");
    await page.click("[data-testid=goto-button]");
    await until(async () => (await now(page)) === ps(1.2), "the board rewound to 1.2 s");
    // The third phase: LED1 alone.
    assert.deepEqual(await leds(page), [true, false, false]);
    assert.match(await page.textContent("[data-testid=branch]"), /rewound to 1\.200000 s/);
    assert.equal(await page.textContent("[data-testid=state]"), "paused");
    await page.screenshot({ path: join(screenshotDir(), "blinkseq-rewound.png") });
    // Dragged on the timeline: back to 0.7 s, the second phase.
    await page.$eval("[data-testid=timeline]", (line) => {
      line.value = "700000";
      line.dispatchEvent(new Event("change"));
    });
    await until(async () => (await now(page)) === ps(0.7), "the board rewound to 0.7 s");
    assert.deepEqual(await leds(page), [false, true, false]);
    await page.evaluate(() => window.vboard.send({ type: "speed", factor: 0 }));
    await page.click("[data-testid=resume]");
    await until(async () => /going on from 0\.700000 s/.test(await page.textContent("[data-testid=branch]")),
      "the page saying the run goes on from there");
    assert.equal(await run.ended, 0, run.stderr());
  } finally {
    await run.stop();
  }
  const again = await runToEnd(["run", "blinkseq", "--for", "3s", "--vcd", plain]);
  assert.equal(again.status, 0, again.err);
  assert.equal(readFileSync(rewound, "utf8"), readFileSync(plain, "utf8"));
  // The recording plays the branch the run ended on.
  const page = await playRecording(recording);
  for (const [at, shown] of [[1.2, [true, false, false]], [1.7, [true, true, true]]]) {
    await playTo(page, at);
    assert.deepEqual(await leds(page), shown, `at ${at} s`);
  }
  await page.close();
});

// A recording opened from the disk, paused at its start.
async function playRecording(file) {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(join(webDir(), "index.html")).href);
  await page.setInputFiles("[data-testid=recording-file]", file);
  // Paused as soon as it plays, well before the instants looked at.
  await until(() => page.evaluate(() => window.vboard.board.snapshots > 0 && (window.vboard.send({ type: "pause" }), true)),
    "the recording loaded");
  return page;
}

// Steps a recording to just past `seconds` (it played a moment before it was paused).
async function playTo(page, seconds) {
  const span = ps(seconds) - (await now(page));
  assert.ok(span > 0n, `the recording is not yet at ${seconds} s`);
  // In whole nanoseconds, rounded up: the recording's instant is any picosecond.
  const answer = await page.evaluate((span) => window.vboard.send({ type: "step", span }), `${(span + 999n) / 1000n}ns`);
  assert.equal(answer.type, "applied", JSON.stringify(answer));
  await until(async () => (await now(page)) >= ps(seconds),
    async () => `the recording at ${seconds} s (at ${await now(page)} ps: ${await page.textContent("[data-testid=state]")})`, 40000);
}

test("a recording of a rewound run leaves out the branch given up", async () => {
  const recording = join(tempDir(), "keymirror.jsonl");
  const run = await startRun(["keymirror", "--paused", "--for", "1s", "--web-record", recording]);
  try {
    const page = await openPage(browser, run);
    await stepTo(page, "100ms", ps(0.1));
    await page.evaluate(() => window.vboard.send({ type: "set", key: "SW1.pressed", value: "1" }));
    await stepTo(page, "400ms", ps(0.5));
    assert.equal(await lit(page, "LED3"), true);
    await page.fill("[data-testid=goto]", "50ms");
    await page.click("[data-testid=goto-button]");
    await until(async () => (await now(page)) === ps(0.05), "the board rewound to 50 ms");
    await page.evaluate(() => window.vboard.send({ type: "speed", factor: 0 }));
    await page.click("[data-testid=resume]");
    assert.equal(await run.ended, 0, run.stderr());
  } finally {
    await run.stop();
  }
  // SW1 was never pressed on the branch the run ended on: LED3 stays dark all through the recording.
  const page = await playRecording(recording);
  for (const at of [0.3, 0.6]) {
    await playTo(page, at);
    assert.equal(await lit(page, "LED3"), false, `at ${at} s`);
  }
  await page.close();
});

test("rampout's D/A level is plotted over time, dutycycle's frequency and duty read off its meter", async () => {
  const ramp = await startRun(["rampout", "--paused"]);
  try {
    const page = await openPage(browser, ramp);
    await stepTo(page, "200ms", ps(0.2));
    await until(async () => /8 levels/.test(await page.textContent("[data-testid=reading-DA0]")), "the eight levels");
    assert.match(await page.textContent("[data-testid=reading-DA0]"), /^\d\.\d{3} V · 8 levels, \d+ changes$/);
    // The plot has the staircase's levels in it: its trace colour on many rows of the canvas.
    const rows = await page.$eval("[data-testid=meter-DA0]", (c) => {
      const { data } = c.getContext("2d").getImageData(0, 0, c.width, c.height);
      const traced = new Set();
      for (let i = 0; i < data.length; i += 4) {
        if (data[i] > 200 && data[i + 1] > 120 && data[i + 1] < 210 && data[i + 2] < 110) traced.add(Math.floor(i / 4 / c.width));
      }
      return traced.size;
    });
    assert.ok(rows > 40, `the staircase spans the plot (${rows} rows traced)`);
    await page.screenshot({ path: join(screenshotDir(), "rampout-meter.png") });
  } finally {
    await ramp.stop();
  }
  const pwm = await startRun(["dutycycle", "--paused"]);
  try {
    const page = await openPage(browser, pwm);
    await stepTo(page, "500ms", ps(0.5));
    assert.equal(await page.textContent("[data-testid=reading-pwm]"), "1.000 kHz · duty 90.0 %");
    await stepTo(page, "1s", ps(1.5));
    assert.equal(await page.textContent("[data-testid=reading-pwm]"), "10.000 kHz · duty 10.0 %");
    await page.screenshot({ path: join(screenshotDir(), "dutycycle-meter.png") });
  } finally {
    await pwm.stop();
  }
});

test("faults injected from the page take effect at an instant and go into the journal", async () => {
  const dir = tempDir();
  const journal = join(dir, "faults.yaml");
  const run = await startRun(["radiobridge", "--paused", "--for", "2s", "--record-inputs", journal]);
  try {
    const page = await openPage(browser, run);
    await stepTo(page, "1s", ps(1));
    // The chip's serial channel and the module's own line fault, each from its row.
    await page.selectOption("[data-testid=fault-sci0\\.fault]", "framing");
    await page.click("[data-testid=inject-sci0\\.fault]");
    await page.selectOption("[data-testid=fault-module\\.fault]", "break");
    await page.click("[data-testid=inject-module\\.fault]");
    await until(async () => /module\.fault break injected at 1\.000000 s/.test(await page.textContent("[data-testid=log]")),
      "the page saying the fault was injected");
    // A misbehaviour set among the parts' settings: the module answers later.
    await page.click("[data-testid=settings-open]");
    await page.fill("[data-testid=setting-module\\.answer_delay]", "5ms");
    await page.press("[data-testid=setting-module\\.answer_delay]", "Enter");
    await until(async () => /module\.answer_delay=5ms at/.test(await page.textContent("[data-testid=log]")), "the setting");
    await page.screenshot({ path: join(screenshotDir(), "radiobridge-faults.png") });
    await page.evaluate(() => window.vboard.send({ type: "speed", factor: 0 }));
    await page.click("[data-testid=resume]");
    assert.equal(await run.ended, 0, run.stderr());
  } finally {
    await run.stop();
  }
  assert.match(run.stderr(), /SCI0 receiver: framing error/);
  assert.match(run.stderr(), /faults injected: [^\n]*SCI0 1/);
  const recorded = readFileSync(journal, "utf8");
  assert.match(recorded, /- set: \{ 'sci0\.fault': 'framing' \}\n  - set-control: \{ part-id: 'module', control: 'fault', value: 'break' \}/);
  assert.match(recorded, /- set: \{ 'module\.answer_delay': '5ms' \}/);
});

test("a scenario watched in the page: its steps as they are applied, and its outcome", async () => {
  const scenario = new URL("../../tests/scenarios/keymirror.yaml", import.meta.url).pathname;
  const child = spawn(cli, ["scenario", scenario, "--web", "0", "--paused"], { stdio: ["ignore", "ignore", "pipe"] });
  let said = "";
  child.stderr.on("data", (d) => (said += d));
  const ended = new Promise((r) => child.on("exit", (code) => r(code)));
  try {
    const url = await until(() => said.match(/\[vboard\] board page: (\S+)/)?.[1], "the page's address");
    const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
    await page.goto(url);
    await page.evaluate(() => window.vboard.ready);
    assert.match(await page.textContent("[data-testid=scenario-steps]"), /step 1 \(delay\): running/);
    await page.click("[data-testid=resume]");
    await until(async () => /^PASSED: /.test(await page.textContent("[data-testid=scenario-result]")), "the scenario passed");
    const steps = await page.$$eval("[data-testid=scenario-steps] li", (items) => items.map((li) => li.dataset.state));
    assert.ok(steps.length > 3 && steps.every((s) => s === "passed"), `every step passed: ${steps}`);
    await page.screenshot({ path: join(screenshotDir(), "keymirror-scenario.png") });
    assert.equal(await ended, 0, said);
  } finally {
    if (child.exitCode === null) child.kill("SIGTERM");
  }
});
