// The scripts the window evaluates in a live page: status refresh, re-render, maximise state, the
// quit dialog, the settings notice and the pairing countdown.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch, open, script } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const state = (page) => page.evaluate(() => {
  const byId = (id) => document.getElementById(id);
  return {
    connected: byId('link-status').dataset.connected,
    link: byId('link-text').textContent,
    conn: byId('conn-text').textContent,
    open: byId('conn-btn').dataset.open,
    pressed: byId('conn-btn').getAttribute('aria-pressed'),
    cards: document.querySelectorAll('#devices .card').length,
    restricted: document.querySelectorAll('#restricted-devices .restricted-card').length,
    count: byId('restricted-count').textContent,
    disclosureOpen: byId('restrictions').open,
    dataCount: byId('restrictions').dataset.count,
  };
});

test('refresh_status updates in place and opens the disclosure only when restrictions appear', async () => {
  const view = await open(browser, 'home-empty.html');
  const { page } = view;
  assert.deepEqual(await state(page), {
    connected: 'false', link: 'Not connected', conn: 'Phones cannot connect', open: 'false', pressed: 'false',
    cards: 0, restricted: 0, count: '0', disclosureOpen: false, dataCount: '0',
  });
  await view.run(script('refresh-restricted-2'));
  assert.deepEqual(await state(page), {
    connected: 'true', link: 'Connected', conn: 'Phones can connect', open: 'true', pressed: 'true',
    cards: 2, restricted: 2, count: '2', disclosureOpen: true, dataCount: '2',
  });
  // The user closes it; more restrictions keep it as the user left it.
  await page.click('#restrictions summary');
  await view.run(script('refresh-restricted-3'));
  let now = await state(page);
  assert.equal(now.disclosureOpen, false);
  assert.equal(now.count, '3');
  await view.run(script('refresh-restricted-0'));
  now = await state(page);
  assert.equal(now.dataCount, '0');
  assert.equal(now.conn, 'Phones cannot connect');
  await view.run(script('refresh-restricted-2'));
  assert.equal((await state(page)).disclosureOpen, true);
  assert.deepEqual(await view.posted(), []);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('render_page swaps the page and keeps the maximised state', async () => {
  const view = await open(browser, 'home-en-light.html');
  const { page } = view;
  const restoreShown = () => page.evaluate(() => getComputedStyle(document.querySelector('#maximize-btn .when-maximized')).display !== 'none');
  await view.run(script('maximize-true'));
  assert.equal(await page.getAttribute('#maximize-btn', 'title'), 'Restore');
  assert.equal(await page.getAttribute('#maximize-btn', 'aria-label'), 'Restore');
  assert.equal(await restoreShown(), true);
  await view.run(script('render-settings-dark'));
  const root = await page.evaluate(() => ({ ...document.documentElement.dataset, lang: document.documentElement.lang }));
  assert.deepEqual(root, { theme: 'dark', page: 'settings', maximized: 'true', lang: 'en' });
  assert.equal(await restoreShown(), true);
  assert.equal(await page.isVisible('#settings-page'), true);
  assert.equal(await page.isVisible('#home-page'), false);
  assert.equal(await page.locator('style').count(), 1);
  await view.run(script('maximize-false'));
  assert.equal(await restoreShown(), false);
  assert.equal(await page.getAttribute('#maximize-btn', 'title'), 'Maximize');
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('the quit dialog shows above the update layer and hides again', async () => {
  const view = await open(browser, 'update-prompt-en.html');
  const { page } = view;
  assert.equal(await page.isVisible('#quit-modal'), false);
  await view.run(script('quit-show'));
  assert.equal(await page.isVisible('#quit-modal'), true);
  assert.equal(await page.locator('#quit-copy').textContent(),
    'Closing the desktop server will disconnect the phone (Pixel "8" </script>) and stop mouse control.');
  const z = await page.evaluate(() => [getComputedStyle(document.getElementById('quit-modal')).zIndex,
    getComputedStyle(document.querySelector('#update-layer > div')).zIndex]);
  assert.deepEqual(z, ['60', '50']);
  await view.run(script('quit-hide'));
  assert.equal(await page.isVisible('#quit-modal'), false);
  await view.close();
});

test('clear_settings_notice empties and hides the notice', async () => {
  const view = await open(browser, 'settings-en-dark.html');
  const { page } = view;
  assert.equal(await page.isVisible('#settings-notice'), false);
  await view.run(script('notice-saved'));
  assert.equal(await page.locator('#settings-notice').textContent(), 'Settings saved.');
  assert.equal(await page.getAttribute('#settings-notice', 'data-saved'), 'true');
  assert.equal(await page.isVisible('#settings-notice'), true);
  await view.run(script('clear-notice'));
  assert.equal(await page.locator('#settings-notice').textContent(), '');
  assert.equal(await page.getAttribute('#settings-notice', 'data-saved'), null);
  assert.equal(await page.isVisible('#settings-notice'), false);
  await view.close();
});

test('the countdown script and the entrance animation run in their pages', async () => {
  const pairing = await open(browser, 'pairing-en-light.html', { width: 400, height: 360 });
  assert.equal(await pairing.page.locator('#pairing-countdown').textContent(), '—');
  await pairing.run(script('countdown'));
  assert.equal(await pairing.page.locator('#pairing-countdown').textContent(), '01:30');
  await pairing.close();
  const home = await open(browser, 'home-en-light.html', { reducedMotion: 'no-preference' });
  await home.run(script('reveal'));
  const ids = await home.page.evaluate(() => document.getAnimations().map((a) => a.id));
  assert.deepEqual(ids, ['halvo-window-entrance']);
  assert.deepEqual(home.errors, []);
  await home.close();
});
