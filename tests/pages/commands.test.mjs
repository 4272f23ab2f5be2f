// Every button and control posts exactly its command word, and nothing else is posted.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launch, open, script } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// Clicks each selector on a fresh copy of the page and expects exactly the words listed.
async function expectWords(file, rows, { prepare, size } = {}) {
  for (const [selector, words, how = 'click'] of rows) {
    const view = await open(browser, file, size);
    try {
      if (prepare) await view.run(prepare);
      await view.clear();
      const target = view.page.locator(selector).first();
      if (how === 'dblclick') await target.dblclick();
      else if (how === 'dispatch') await target.dispatchEvent('click');
      else if (how === 'force') await target.click({ force: true });
      else await target.click();
      assert.deepEqual(await view.posted(), words, `${file} ${selector}`);
      assert.deepEqual(view.errors, [], `${file} ${selector}`);
    } finally {
      await view.close();
    }
  }
}

describe('home page', () => {
  test('loading posts nothing', async () => {
    const view = await open(browser, 'home-en-light.html');
    assert.deepEqual(await view.posted(), []);
    await view.close();
  });

  test('header, devices, restrictions and actions', async () => {
    await expectWords('home-en-light.html', [
      ['header .settings-button', ['settings-open']],
      ['header [aria-label="Minimize"]', ['minimize']],
      ['#maximize-btn', ['maximize']],
      ['header .close', ['hide']],
      ['header .brand', ['maximize'], 'dblclick'],
      // A double click on a header button is two clicks of that button, never the header's maximise.
      ['header .close', ['hide', 'hide'], 'dblclick'],
      ['#devices .card .trash', ['drop:c1']],
      ['#devices .card .cut', ['cut:c1']],
      ['#devices .card:nth-child(2) .cut', [], 'force'],
      ['#restricted-devices .restricted-card .cut', ['unblock:c9']],
      ['#restricted-devices .reset-limits', ['reset-limits']],
      ['#conn-btn', ['connection']],
      ['#home-actions .quit-button', ['quit-ask']],
      ['footer .help', ['help']],
    ]);
  });

  test('the help link does not navigate', async () => {
    const view = await open(browser, 'home-en-light.html');
    const before = view.page.url();
    await view.page.click('footer .help');
    assert.equal(view.page.url(), before);
    await view.close();
  });

  test('accessibility notice', async () => {
    await expectWords('home-empty.html', [
      ['#accessibility .secondary-button', ['accessibility']],
      ['#accessibility .quiet-button', ['reveal-app']],
    ]);
  });

  test('quit dialog', async () => {
    await expectWords('home-en-light.html', [
      ['#quit-modal .secondary-button', ['quit-cancel']],
      ['#quit-modal .primary-button', ['quit-confirm']],
    ], { prepare: script('quit-show') });
  });
});

describe('settings page', () => {
  test('controls', async () => {
    await expectWords('settings-en-light.html', [
      ['#settings-page .back', ['settings-close']],
      ['.theme-option >> nth=0', ['theme:system']],
      ['.theme-option >> nth=1', ['theme:light']],
      ['.theme-option >> nth=2', ['theme:dark']],
      ['#boot', ['startup']],
      ['#auto-update', ['auto-update']],
      ['.update-card .secondary-button', ['update-check']],
      ['#settings-actions .save-button', ['save-settings']],
    ]);
  });

  test('language options post the system word for the system language', async () => {
    for (const [file, words] of [
      ['settings-en-light.html', ['language:system', 'language:en']],
      ['settings-tr-chosen.html', ['language:tr', 'language:system']],
    ]) {
      for (const [n, word] of words.entries()) {
        const view = await open(browser, file);
        await view.page.click('#language-trigger');
        await view.page.locator('#language-menu .language-option').nth(n).click();
        assert.deepEqual(await view.posted(), [word], `${file} option ${n}`);
        await view.close();
      }
    }
  });

  test('disabled update controls post nothing', async () => {
    await expectWords('settings-checking.html', [['.update-card .secondary-button', [], 'force']]);
    await expectWords('settings-updater-off.html', [['#auto-update', [], 'force']]);
  });
});

describe('pairing page', () => {
  test('reports countdown-ready once and nothing else on load', async () => {
    const view = await open(browser, 'pairing-en-light.html', { width: 400, height: 360 });
    assert.deepEqual(await view.posted(), ['countdown-ready']);
    await view.close();
  });

  test('buttons, title bar and Escape', async () => {
    const size = { width: 400, height: 360 };
    await expectWords('pairing-en-light.html', [
      ['.actions .cancel', ['no']],
      ['.actions .approve', ['yes']],
      ['#title-bar [aria-label="Minimize"]', ['minimize']],
      ['#title-bar [aria-label="Maximize / Restore"]', ['maximize']],
      ['#title-bar .close', ['no']],
      ['#title-bar .brand', ['drag']],
    ], { size });
    const view = await open(browser, 'pairing-tr-dark.html', size);
    await view.clear();
    await view.page.keyboard.press('Escape');
    assert.deepEqual(await view.posted(), ['no']);
    await view.close();
  });
});
