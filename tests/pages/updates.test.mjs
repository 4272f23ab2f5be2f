// Every update banner row and both sheets, for a table of updater snapshots: the tone, the sheet and
// exactly the words each of their buttons posts.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { index, launch, open } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

describe('update presentation', () => {
  // One round trip per case: each button is clicked in the page (its own click handler runs) and the
  // words it posted are collected, banner first, then the sheet.
  const collect = () => {
    const wordsOf = (selector) => Array.from(document.querySelectorAll(selector)).map((button) => {
      window.__posted.length = 0;
      button.click();
      return window.__posted.slice();
    });
    const loaded = window.__posted.slice();
    return {
      loaded,
      tone: document.querySelector('#update-banner .update-banner')?.dataset.tone ?? '',
      layerClass: document.querySelector('#update-layer > div')?.className ?? '',
      layerVisible: !!document.querySelector('#update-layer > div') &&
        getComputedStyle(document.querySelector('#update-layer > div')).display !== 'none',
      banner: wordsOf('#update-banner button'),
      layer: wordsOf('#update-layer button'),
    };
  };
  for (const c of index.updates) {
    test(`${c.name} (${c.lang})`, async () => {
      const view = await open(browser, c.file);
      const got = await view.page.evaluate(collect);
      assert.deepEqual(got.loaded, []);
      assert.equal(got.tone, c.banner_tone);
      assert.equal(got.layerClass, c.layer_class);
      assert.equal(got.layerVisible, c.layer_class !== '');
      // Each button posts exactly one word.
      assert.ok([...got.banner, ...got.layer].every((words) => words.length === 1), JSON.stringify(got));
      assert.deepEqual(got.banner.flat(), c.banner_words);
      assert.deepEqual(got.layer.flat(), c.layer_words);
      assert.deepEqual(view.errors, []);
    });
  }
});
