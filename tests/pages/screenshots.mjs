// Renders the window pages into PNG pictures at the windows' inner sizes.
// Usage: HALVO_PAGES_DIR=<written pages> node screenshots.mjs <output directory> [--all]
import { mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, open, script } from './harness.mjs';

const icons = join(dirname(fileURLToPath(import.meta.url)), '../../data/icons');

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
  ['home-empty.png', 'home-empty.html', MAIN],
  ['quit-dialog.png', 'home-en-light.html', MAIN, 'quit-show'],
  ['quit-dialog-dark.png', 'home-tr-dark.html', MAIN, 'quit-show'],
  ['pairing-arabic.png', 'pairing-arabic.html', PAIRING],
  ['pairing-long.png', 'pairing-long.html', PAIRING],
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
  for (const [name, file, size, prepare] of shots) {
    const view = await open(browser, file, size);
    if (file.startsWith('pairing')) await view.run("document.getElementById('pairing-countdown').textContent='00:57'");
    if (prepare) await view.run(script(prepare));
    await view.page.screenshot({ path: join(out, name) });
    await view.close();
  }
  await trayPanels(browser);
} finally {
  await browser.close();
}

// The tray pictures as a panel shows them, at their own size and enlarged: the one for a dark panel
// on GNOME's dark bar, the one for a light panel on a light bar, and the symbolic icon as a host
// recolours it for each.
async function trayPanels(browser) {
  const png = (file) => 'data:image/png;base64,' + readFileSync(join(icons, file)).toString('base64');
  const symbolic = readFileSync(join(icons, 'hicolor/symbolic/apps/com.Halvo.Halvo-symbolic.svg'), 'utf8');
  const tinted = (colour) => 'data:image/svg+xml;base64,' +
    Buffer.from(symbolic.replace('color:#bebebe', `color:${colour}`)).toString('base64');
  const bar = (background, text, picture, recoloured) => `<div style="display:flex;align-items:center;gap:14px;
    height:64px;padding:0 16px;background:${background};color:${text};font:600 13px sans-serif">
    <span style="flex:1">${background}</span>
    <img src="${picture}" width="32" height="32"><img src="${picture}" width="22" height="22">
    <img src="${recoloured}" width="22" height="22"><span>12:00</span></div>`;
  const html = `<body style="margin:0">${bar('#1e1e1e', '#fff', png('tray/tray-on-dark-panel.png'), tinted('#ffffff'))}
    ${bar('#f6f5f4', '#1e1e1e', png('tray/tray-on-light-panel.png'), tinted('#2e3436'))}</body>`;
  const page = await browser.newPage({ viewport: { width: 360, height: 128 } });
  await page.setContent(html);
  await page.screenshot({ path: join(out, 'tray-panels.png') });
  await page.close();
}
