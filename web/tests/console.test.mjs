// The console as a terminal in the page, and the BLE module with its phone: radiobridge walked through as
// a person would, with screenshots of the page left for people to look at.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { now, openBrowser, openPage, screenshotDir, startRun, until } from "./harness.mjs";

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser?.close(); });

const terminal = (page) => page.evaluate(() => window.vboard.terminalText());
const count = (text, part) => text.split(part).length - 1;

async function type(page, text) {
  await page.click("[data-testid=terminal]");
  await page.keyboard.type(text);
}

test("text typed into framedump's terminal comes back as its dump", async () => {
  const run = await startRun(["framedump"]);
  try {
    const page = await openPage(browser, run);
    await page.evaluate(() => window.vboard.send({ type: "speed", factor: 10 }));
    await type(page, "AB");
    await until(async () => (await terminal(page)).includes("data:[1] = 0x42"), "the dump of AB in the terminal");
    const shown = await terminal(page);
    assert.match(shown, /length=2\s*\n\s*data:\[0\] = 0x41\s*\n\s*data:\[1\] = 0x42/);
  } finally {
    await run.stop();
  }
});

test("radiobridge in the page: !status typed, the phone connected, hello sent from it", async () => {
  const shots = screenshotDir();
  const run = await startRun(["radiobridge", "--paused"]);
  try {
    const page = await openPage(browser, run);
    const step = async (span) => {
      const to = (await now(page)) + BigInt(span.endsWith("ms") ? Number(span.slice(0, -2)) * 1e9 : Number(span.slice(0, -1)) * 1e12);
      await page.fill("[data-testid=step-span]", span);
      await page.click("[data-testid=step]");
      await until(async () => (await now(page)) === to, `the step to ${to} ps`);
    };
    await step("5s");
    assert.match(await terminal(page), /\[READY\]/);
    // Just after a status line of its own (one a second), so the next one in 30 ms answers !status.
    const statuses = async () => count(await terminal(page), "[STATUS]");
    const before = await statuses();
    for (let i = 0; i < 120 && (await statuses()) === before; i++) await step("10ms");
    await page.screenshot({ path: join(shots, "radiobridge-1-ready.png") });
    const periodic = await statuses();
    assert.equal(periodic, before + 1);
    await type(page, "!status\r");
    await step("30ms");
    assert.equal(await statuses(), periodic + 1);
    assert.match(await terminal(page), /\[STATUS\] baud=38400 connect=0 echo=0[^\n]*\n[^[]*$/);
    await page.screenshot({ path: join(shots, "radiobridge-2-status.png") });

    await page.evaluate(() => window.vboard.send({ type: "speed", factor: 4 }));
    await page.click("[data-testid=resume]");
    await page.check("[data-testid=connect-module]");
    await until(async () => (await terminal(page)).includes("connect=1"), "the status line saying connect=1", 30000);
    await page.screenshot({ path: join(shots, "radiobridge-3-connected.png") });

    await page.fill("[data-testid=phone-text-phone]", "hello");
    await page.click("[data-testid=phone-send-phone]");
    await until(async () => (await terminal(page)).includes("[BLE RX TXT] hello"), "the dump of hello", 30000);
    assert.match(await terminal(page), /\[BLE RX HEX\] 68 65 6C 6C 6F/);
    // echo is off: nothing goes back to the phone
    assert.equal(await page.textContent("[data-testid=phone-received-phone]"), "");
    const after = await statuses();
    await type(page, "!status\r");
    await until(async () => (await statuses()) > after, "the status after hello");
    assert.match(await terminal(page), /\[BLE RX TXT\] hello[^]*\[STATUS\] baud=38400 connect=1 echo=0/);
    await page.screenshot({ path: join(shots, "radiobridge-4-hello.png") });
  } finally {
    await run.stop();
  }
});
