// The language menu: placement below or above its trigger by the room the window leaves, the keys,
// and that it keeps working after the body is replaced.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, open, script } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const geometry = (page) => page.evaluate(() => {
  const trigger = document.getElementById('language-trigger').getBoundingClientRect();
  const menu = document.getElementById('language-menu').getBoundingClientRect();
  return { trigger: { top: trigger.top, bottom: trigger.bottom }, menu: { top: menu.top, bottom: menu.bottom },
    height: window.innerHeight };
});
const focused = (page) => page.evaluate(() => document.activeElement?.dataset.language ?? document.activeElement?.id);
const menuOpen = (page) => page.evaluate(() => !document.getElementById('language-menu').hidden);

test('opens below the trigger when the window is tall enough', async () => {
  const view = await open(browser, 'settings-en-light.html', { width: 480, height: 600 });
  await view.page.click('#language-trigger');
  const g = await geometry(view.page);
  assert.ok(g.height - g.trigger.bottom >= 150);
  assert.equal(g.menu.top, g.trigger.bottom + 8);
  assert.equal(await view.page.getAttribute('#language-trigger', 'aria-expanded'), 'true');
  await view.close();
});

test('opens above the trigger when little room is left below', async () => {
  const view = await open(browser, 'settings-en-light.html', { width: 480, height: 290 });
  await view.page.click('#language-trigger');
  const g = await geometry(view.page);
  const below = g.height - g.trigger.bottom;
  assert.ok(below < 150 && g.trigger.top > below, JSON.stringify(g));
  assert.ok(Math.abs(g.menu.bottom - (g.trigger.top - 8)) <= 1 || g.menu.top === 8, JSON.stringify(g));
  assert.ok(g.menu.bottom <= g.trigger.top);
  await view.close();
});

test('keys open, move, wrap, choose and close', async () => {
  const view = await open(browser, 'settings-en-light.html');
  const { page, posted } = view;
  await page.focus('#language-trigger');
  await page.keyboard.press('ArrowDown');
  assert.equal(await menuOpen(page), true);
  assert.equal(await focused(page), 'en');  // the selected option
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(page), 'system');  // wrapped to the first
  await page.keyboard.press('End');
  assert.equal(await focused(page), 'en');
  await page.keyboard.press('Home');
  assert.equal(await focused(page), 'system');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(page), 'en');
  await page.keyboard.press('Escape');
  assert.equal(await menuOpen(page), false);
  assert.equal(await focused(page), 'language-trigger');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focused(page), 'en');  // opened from below: the last option
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  assert.deepEqual(await posted(), ['language:system']);
  assert.equal(await menuOpen(page), false);
  await page.focus('#language-trigger');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Tab');
  assert.equal(await menuOpen(page), false);
  assert.deepEqual(await posted(), ['language:system']);
  await view.close();
});

test('a click elsewhere or a resize closes it; it still works after a re-render', async () => {
  const view = await open(browser, 'settings-en-light.html', { fresh: true });
  const { page } = view;
  await page.click('#language-trigger');
  await page.click('.settings-head h1');
  assert.equal(await menuOpen(page), false);
  await page.click('#language-trigger');
  await page.setViewportSize({ width: 470, height: 590 });
  await page.waitForFunction(() => document.getElementById('language-menu').hidden);
  await view.run(script('render-settings-dark'));
  await page.click('#language-trigger');
  assert.equal(await menuOpen(page), true);
  // The re-rendered draft leaves the language automatic on an English system: Turkish is "tr".
  await page.locator('#language-menu .language-option').nth(0).click();
  assert.deepEqual(await view.posted(), ['language:tr']);
  await view.close();
});
