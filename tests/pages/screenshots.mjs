// Renders the window pages into PNG pictures at the windows' inner sizes.
// Usage: HALVO_PAGES_DIR=<written pages> node screenshots.mjs <output directory> [--all]
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, open } from './harness.mjs';

const out = process.argv[2];
if (!out) throw new Error('usage: screenshots.mjs OUTPUT_DIRECTORY [--all]');
mkdirSync(out, { recursive: true });

const MAIN = { width: 480, height: 600 };
const PAIRING = { width: 400, height: 360 };
const shots = [
  ['home-light.png', 'home-en-light.html', MAIN],
  ['home-dark.png', 'home-en-dark.html', MAIN],
  ['settings.png', 'settings-en-light.html', MAIN],
  ['settings-dark.png', 'settings-tr-dark.html', MAIN],
  ['pairing.png', 'pairing-en-light.html', PAIRING],
  ['pairing-dark.png', 'pairing-tr-dark.html', PAIRING],
  ['update-required.png', 'update-required-gave-up-en.html', MAIN],
];
if (process.argv.includes('--all')) {
  shots.push(
    ['min-home.png', 'home-tr-dark.html', { width: 360, height: 360 }],
    ['min-settings.png', 'settings-tr-light.html', { width: 360, height: 360 }],
    ['min-pairing.png', 'pairing-tr-light.html', { width: 360, height: 320 }],
    ['update-prompt.png', 'update-prompt-en.html', MAIN],
    ['update-banner.png', 'update-gave-up-tr.html', MAIN],
    ['wide-home.png', 'home-en-dark.html', { width: 960, height: 600 }],
    ['hostile.png', 'home-hostile.html', MAIN],
  );
}

const browser = await launch();
try {
  for (const [name, file, size] of shots) {
    const view = await open(browser, file, size);
    if (file.startsWith('pairing')) await view.run("document.getElementById('pairing-countdown').textContent='00:57'");
    await view.page.screenshot({ path: join(out, name) });
    await view.close();
  }
} finally {
  await browser.close();
}
