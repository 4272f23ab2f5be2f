// The pages for a keyboard and a screen: dialogs that keep and return the focus and close on Escape,
// the saved notice in view, phone names of any script and length, and the first-run hint.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { index, launch, open, script } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const inside = (selector) => `document.querySelector(${JSON.stringify(selector)}).contains(document.activeElement)`;

describe('quit dialog', () => {
  test('takes the focus, keeps it on Tab, closes on Escape and gives the focus back', async () => {
    const view = await open(browser, 'home-en-light.html');
    await view.page.focus('#home-actions .quit-button');
    await view.run(script('quit-show'));
    await view.page.waitForFunction(inside('#quit-modal'));
    for (let i = 0; i < 5; ++i) {
      await view.page.keyboard.press('Tab');
      assert.ok(await view.run(inside('#quit-modal')), `Tab ${i + 1} left the dialog`);
    }
    await view.page.keyboard.press('Shift+Tab');
    assert.ok(await view.run(inside('#quit-modal')), 'Shift+Tab left the dialog');
    await view.clear();
    await view.page.keyboard.press('Escape');
    assert.deepEqual(await view.posted(), ['quit-cancel']);
    // The loop answers the word by hiding the dialog.
    await view.run(script('quit-hide'));
    await view.page.waitForFunction(() => document.activeElement?.classList.contains('quit-button'));
    assert.deepEqual(view.errors, []);
    await view.close();
  });
});

describe('update sheet', () => {
  test('Escape answers Later; a required update offers no way out by Escape', async () => {
    for (const row of index.updates.filter((entry) => entry.lang === 'en' && entry.layer_class)) {
      const view = await open(browser, row.file);
      await view.page.waitForFunction(inside('#update-layer'));
      await view.clear();
      await view.page.keyboard.press('Escape');
      const expected = row.layer_words.includes('update-later') ? ['update-later'] : [];
      assert.deepEqual(await view.posted(), expected, row.file);
      await view.close();
    }
  });
});

describe('settings', () => {
  test('the saved notice shows after saving from the bottom of the page', async () => {
    const view = await open(browser, 'settings-en-light.html', { height: 420, fresh: true });
    await view.run("document.querySelector('.workspace').scrollTop = 1e6");
    await view.run(script('notice-saved'));
    const shown = await view.run(() => {
      const notice = document.getElementById('settings-notice').getBoundingClientRect();
      const area = document.querySelector('.workspace').getBoundingClientRect();
      return notice.height > 0 && notice.top >= area.top - 1 && notice.bottom <= area.bottom + 1;
    });
    assert.ok(shown, 'the notice is out of view');
    await view.close();
  });
});

describe('phone names', () => {
  for (const file of ['pairing-arabic.html', 'pairing-long.html']) {
    test(`${file}: the whole window shows, countdown included, and the name is a tooltip`, async () => {
      const view = await open(browser, file, { width: 400, height: 360, fresh: true });
      await view.run(script('countdown'));
      const layout = await view.run(() => {
        const countdown = document.getElementById('pairing-countdown').getBoundingClientRect();
        const approve = document.querySelector('.approve').getBoundingClientRect();
        const body = document.querySelector('.pairing-body');
        const x = countdown.left + countdown.width / 2;
        const y = countdown.top + countdown.height / 2;
        return {
          countdownInView: countdown.bottom <= innerHeight && countdown.top >= 0 &&
            document.elementFromPoint(x, y)?.id === 'pairing-countdown',
          approveInView: approve.bottom <= innerHeight,
          scrolls: body.scrollHeight > body.clientHeight,
          title: document.getElementById('pairing-title').title,
          isolated: document.querySelector('#pairing-title bdi')?.textContent,
        };
      });
      assert.ok(layout.countdownInView, 'the countdown is clipped');
      assert.ok(layout.approveInView, 'Approve is clipped');
      assert.equal(layout.scrolls, false);
      assert.ok(layout.title.length > 0);
      assert.equal(layout.isolated, layout.title);
      await view.close();
    });
  }

  test('device rows isolate each name and show it whole as a tooltip', async () => {
    const view = await open(browser, 'home-hostile.html');
    const rows = await view.run(() => Array.from(document.querySelectorAll('#devices .device-name'))
      .map((node) => ({ dir: node.getAttribute('dir'), title: node.title, text: node.textContent })));
    assert.ok(rows.length > 0);
    for (const row of rows) {
      assert.equal(row.dir, 'auto');
      assert.equal(row.title, row.text);
    }
    assert.equal(rows[0].text, index.hostile.name);
    await view.close();
  });
});

describe('first run', () => {
  test('the empty list says how to pair, naming this computer', async () => {
    const view = await open(browser, 'home-empty.html');
    const hint = await view.run(() => {
      const node = document.getElementById('pair-hint');
      return { visible: node.getClientRects().length > 0, text: node.textContent,
        name: node.querySelector('bdi')?.textContent };
    });
    assert.ok(hint.visible);
    assert.equal(hint.name, 'studio');
    assert.match(hint.text, /^Open Halvo on your phone on this network and choose «studio»\. Then check that the code matches here\.$/);
    await view.close();
  });

  test('the hint goes once a phone is listed and comes back when the list empties', async () => {
    const view = await open(browser, 'home-en-light.html');
    const shown = () => view.run(() => document.getElementById('pair-hint').getClientRects().length > 0);
    assert.equal(await shown(), false);
    await view.run(script('refresh-empty'));
    assert.equal(await shown(), true);
    await view.run(script('refresh-restricted-2'));
    assert.equal(await shown(), false);
    await view.close();
  });
});
