// Opens generated pages in Debian's headless Chromium the way the windows do: as a base64 data URL,
// with an init script whose window.ipc.postMessage records every message the page posts.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const dir = process.env.HALVO_PAGES_DIR;
if (!dir) throw new Error('HALVO_PAGES_DIR is not set; run tests/pages/run');
export const index = JSON.parse(readFileSync(join(dir, 'index.json'), 'utf8'));

const RECORDER = `window.__posted = [];
window.__ran = [];
window.ipc = { postMessage: (message) => { window.__posted.push(String(message)); } };`;

export async function launch() {
  return chromium.launch({
    executablePath: process.env.HALVO_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

export function read(file) {
  return readFileSync(join(dir, file), 'utf8');
}

export function script(key) {
  return read(index.scripts[key]);
}

// One page per browser and window size, reused across loads: a new context per load costs seconds on
// a busy machine. Each load starts from a fresh document with a fresh recorder.
const pages = new WeakMap();

async function pageFor(browser, width, height, reducedMotion, fresh) {
  const key = `${width}x${height}:${reducedMotion}`;
  let cache = pages.get(browser);
  if (!cache) pages.set(browser, (cache = new Map()));
  if (!fresh && cache.has(key)) return cache.get(key);
  const context = await browser.newContext({ viewport: { width, height }, reducedMotion });
  const page = await context.newPage();
  const entry = { context, page, errors: [] };
  page.on('pageerror', (error) => entry.errors.push(String(error)));
  await page.addInitScript(RECORDER);
  if (!fresh) cache.set(key, entry);
  return entry;
}

// Shows `file` at the given inner size; `fresh` gives a page of its own (for tests that resize it).
export async function open(browser, file, { width = 480, height = 600, reducedMotion = 'reduce', fresh = false } = {}) {
  const entry = await pageFor(browser, width, height, reducedMotion, fresh);
  const { page } = entry;
  entry.errors.length = 0;
  const url = 'data:text/html;charset=utf-8;base64,' + Buffer.from(read(file), 'utf8').toString('base64');
  await page.goto(url);
  return {
    page,
    errors: entry.errors,
    posted: () => page.evaluate(() => window.__posted.slice()),
    clear: () => page.evaluate(() => { window.__posted.length = 0; }),
    run: (text) => page.evaluate(text),
    close: async () => { if (fresh) await entry.context.close(); },
  };
}
