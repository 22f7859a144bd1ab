// The console as a terminal in the page, and the BLE module with its phone: radiobridge walked through as
// a person would, with screenshots of the page left for people to look at.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { openBrowser, openPage, screenshotDir, startRun, until } from "./harness.mjs";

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
  const run = await startRun(["radiobridge"]);
  try {
    const page = await openPage(browser, run);
    await page.evaluate(() => window.vboard.send({ type: "speed", factor: 4 }));
    await until(async () => (await terminal(page)).includes("[READY]"), "radiobridge ready", 40000);
    await page.screenshot({ path: join(shots, "radiobridge-1-ready.png") });

    const before = count(await terminal(page), "[STATUS]");
    await type(page, "!status\r");
    await until(async () => count(await terminal(page), "[STATUS]") > before, "a status line after !status");
    assert.match(await terminal(page), /\[STATUS\] baud=38400 connect=0 echo=0/);
    await page.screenshot({ path: join(shots, "radiobridge-2-status.png") });

    await page.check("[data-testid=connect-module]");
    await until(async () => (await terminal(page)).includes("connect=1"), "the status line saying connect=1", 30000);
    await page.screenshot({ path: join(shots, "radiobridge-3-connected.png") });

    await page.fill("[data-testid=phone-text-phone]", "hello");
    await page.click("[data-testid=phone-send-phone]");
    await until(async () => (await terminal(page)).includes("[BLE RX TXT] hello"), "the dump of hello", 30000);
    assert.match(await terminal(page), /\[BLE RX HEX\] 68 65 6C 6C 6F/);
    // echo is off: nothing goes back to the phone
    assert.equal(await page.textContent("[data-testid=phone-received-phone]"), "");
    await type(page, "!status\r");
    await until(async () => /connect=1 echo=0[^\n]*\n[^]*$/.test(await terminal(page)), "the status after hello");
    await page.screenshot({ path: join(shots, "radiobridge-4-hello.png") });
  } finally {
    await run.stop();
  }
});
