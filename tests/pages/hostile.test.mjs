// Names and ids from phones are shown literally and can never leave their attribute or string.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { index, launch, open, script } from './harness.mjs';

const { name, id } = index.hostile;
let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

async function checkHome(view) {
  const { page } = view;
  assert.equal(await page.locator('.host h1').textContent(), name);
  const names = await page.locator('.device-name').allTextContents();
  assert.deepEqual(names, [name, 'Plain', name]);
  // Nothing the names carried became markup: no stray image, bold or script element in the lists.
  assert.equal(await page.locator('#devices img, #devices b, #restricted-devices img, .host img').count(), 0);
  assert.equal(await page.locator('body script').count(), 1);
  const rows = [
    ['#devices .card .trash', 'drop:' + id],
    ['#devices .card .cut', 'cut:' + id],
    ['#restricted-devices .restricted-card .cut', 'unblock:' + id + '2'],
  ];
  for (const [selector, word] of rows) {
    await view.clear();
    await page.locator(selector).first().click();
    assert.deepEqual(await view.posted(), [word], selector);
  }
}

test('hostile names and ids in the rendered document', async () => {
  const view = await open(browser, 'home-hostile.html');
  assert.deepEqual(await view.posted(), []);
  await checkHome(view);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('hostile names and ids after an in-place refresh', async () => {
  const view = await open(browser, 'home-empty.html');
  await view.run(script('refresh-hostile'));
  assert.equal(await view.page.locator('#restricted-count').textContent(), '1');
  assert.deepEqual(await view.posted(), []);
  // The computer name is not part of the refresh; the lists are.
  const names = await view.page.locator('.device-name').allTextContents();
  assert.deepEqual(names, [name, 'Plain', name]);
  assert.equal(await view.page.locator('#devices img, #restricted-devices img').count(), 0);
  await view.clear();
  await view.page.locator('#devices .card .trash').first().click();
  assert.deepEqual(await view.posted(), ['drop:' + id]);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('hostile name and odd code on the pairing page', async () => {
  const view = await open(browser, 'pairing-hostile.html', { width: 400, height: 360 });
  const { page } = view;
  assert.equal(await page.locator('#pairing-title').textContent(), name + ' wants to connect');
  assert.deepEqual(await page.locator('.code .digit').allTextContents(), ['1', '2', '3', '4', '5', '6', '7']);
  const order = await page.evaluate(() => Array.from(document.querySelector('.code').children).map((node) => node.className));
  assert.equal(order.indexOf('code-separator'), 3);
  assert.equal(await page.locator('.code').getAttribute('aria-label'), ' 12 3a4-56x7');
  assert.deepEqual(await view.posted(), ['countdown-ready']);
  assert.equal(await page.locator('.pairing-body img').count(), 0);
  await view.close();
});

test('the pairing code 123456 reads 123·456', async () => {
  const view = await open(browser, 'pairing-en-dark.html', { width: 400, height: 360 });
  const text = await view.page.evaluate(() => Array.from(document.querySelector('.code').children)
    .map((node) => (node.classList.contains('code-separator') ? '·' : node.textContent)).join(''));
  assert.equal(text, '123·456');
  await view.close();
});
