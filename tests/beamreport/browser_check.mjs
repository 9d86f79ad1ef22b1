// Opens a report in headless Chromium, as a reader would, and checks what they would see.
//
//   node browser_check.mjs REPORT_DIR SCREENSHOT_DIR RUN_PAGE KEYS.txt CANVAS
//
// The report is served by its own serve.mjs. For the index and RUN_PAGE: no console error, no
// uncaught exception, no failed request; every picture loaded. On RUN_PAGE the embedded web viewer
// lists every key of KEYS.txt (one "name;cycle" a line) and draws CANVAS, and the screenshot of
// the drawing is not blank. Screenshots go to SCREENSHOT_DIR. One line per check ("ok ..." or
// "FAIL ..."); exit status 0 when all passed, 1 when one failed, 3 when Chromium cannot be run.
import { readFileSync, mkdirSync, existsSync } from 'node:fs';
import { delimiter, join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [reportDir, shotDir, runPage, keysFile, canvasName] = process.argv.slice(2);
if (!canvasName) {
   console.error('usage: node browser_check.mjs REPORT_DIR SCREENSHOT_DIR RUN_PAGE KEYS.txt CANVAS');
   process.exit(3);
}

// Users' browsers may live elsewhere than Debian's: CHROMIUM names one, else PATH is searched.
function findChromium() {
   if (process.env.CHROMIUM) return process.env.CHROMIUM;
   for (const dir of (process.env.PATH ?? '').split(delimiter))
      for (const name of ['chromium', 'chromium-browser', 'google-chrome'])
         if (dir && existsSync(join(dir, name))) return join(dir, name);
   return null;
}

let chromium;
try {
   ({ chromium } = await import('playwright-core'));
} catch (e) {
   console.error(`playwright-core is not installed (run scripts/setup): ${e.message}`);
   process.exit(3);
}
const executablePath = findChromium();
if (!executablePath) {
   console.error('chromium is not installed (Debian package chromium; run scripts/setup)');
   process.exit(3);
}

let failures = 0;
function check(ok, what) {
   console.log(`${ok ? 'ok' : 'FAIL'} ${what}`);
   if (!ok) ++failures;
}

const { startServer } = await import(pathToFileURL(join(reportDir, 'serve.mjs')).href);
const server = await startServer(reportDir, 0);
const base = `http://127.0.0.1:${server.address().port}/`;
mkdirSync(shotDir, { recursive: true });

const browser = await chromium.launch({
   executablePath,
   args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
          '--disable-component-update', '--disable-sync']
});

// Loads a page and records everything that went wrong on it, the frames it embeds included.
async function openPage(path) {
   const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
   const troubles = [];
   page.on('console', m => { if (m.type() === 'error') troubles.push(`console error: ${m.text()}`); });
   page.on('pageerror', e => troubles.push(`uncaught: ${e.message}`));
   page.on('requestfailed', r => troubles.push(`request failed: ${r.url()} (${r.failure()?.errorText})`));
   page.on('response', r => { if (r.status() >= 400) troubles.push(`HTTP ${r.status()}: ${r.url()}`); });
   await page.goto(base + path, { waitUntil: 'load' });
   return { page, troubles };
}

async function checkPictures(page, name, minimum) {
   const images = await page.evaluate(() => Array.from(document.images).map(img => ({
      src: img.getAttribute('src'), loaded: img.complete && img.naturalWidth > 0, width: img.naturalWidth })));
   check(images.length >= minimum, `${name}: ${images.length} pictures (at least ${minimum})`);
   const broken = images.filter(i => !i.loaded).map(i => i.src);
   check(broken.length === 0, `${name}: every picture loaded${broken.length ? ' (broken: ' + broken.join(', ') + ')' : ''}`);
   const svgs = await page.evaluate(() => [...new Set(Array.from(document.querySelectorAll('figure a'))
      .map(a => a.getAttribute('href')).filter(h => h.endsWith('.svg')))]);
   let badSvg = [];
   for (const href of svgs) {
      const response = await page.request.get(new URL(href, page.url()).href);
      const text = await response.text();
      if (!response.ok() || !text.includes('<svg')) badSvg.push(href);
   }
   check(badSvg.length === 0, `${name}: the ${svgs.length} SVG links give SVG${badSvg.length ? ' (not: ' + badSvg.join(', ') + ')' : ''}`);
}

// Fraction of pixels that differ from the most common one (the background), counted in the
// browser from the PNG screenshot.
async function inkOf(png) {
   const page = await browser.newPage();
   const result = await page.evaluate(async data => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const context = canvas.getContext('2d');
      context.drawImage(img, 0, 0);
      const pixels = context.getImageData(0, 0, img.width, img.height).data;
      const counts = new Map();
      for (let i = 0; i < pixels.length; i += 4) {
         const key = (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2];
         counts.set(key, (counts.get(key) ?? 0) + 1);
      }
      const background = Math.max(...counts.values());
      return { ink: 1 - background / (pixels.length / 4), colours: counts.size };
   }, png.toString('base64'));
   await page.close();
   return result;
}

try {
   // The index.
   {
      const { page, troubles } = await openPage('index.html');
      await page.waitForLoadState('networkidle');
      check(troubles.length === 0, `index: no errors${troubles.length ? ' (' + troubles.join('; ') + ')' : ''}`);
      check(await page.locator(`a[href="${runPage}"]`).count() > 0, `index: links to ${runPage}`);
      await checkPictures(page, 'index', 1);
      await page.screenshot({ path: join(shotDir, 'index.png'), fullPage: true });
      await page.close();
   }

   // A run page with its pictures and the embedded web viewer.
   {
      const { page, troubles } = await openPage(runPage);
      await page.waitForLoadState('networkidle');
      await checkPictures(page, runPage, 10);
      const source = (await page.locator('p.source').first().textContent()) ?? '';
      check(/analysed from the run tree \S+\/pin\/\S+\.root/.test(source), `${runPage}: names its run tree (${source.trim()})`);
      // What the run was, beside where it came from: every row shown with a value.
      const meta = page.locator('section.run-meta');
      const rows = await meta.locator('tr').evaluateAll(trs => trs.map(tr => [...tr.cells].map(c => c.textContent.trim())));
      const shown = Object.fromEntries(rows.map(([what, value]) => [what, value]));
      const wanted = ['Ion', 'Energy', 'Intensity', 'Spills', 'Facility file'];
      check(await meta.isVisible() && wanted.every(w => shown[w]),
            `${runPage}: the run table shows ${wanted.map(w => `${w}: ${shown[w] ?? '(missing)'}`).join(', ')}`);
      await page.locator('h1').first().evaluate(h => h.scrollIntoView());
      await page.screenshot({ path: join(shotDir, 'provenance.png'), fullPage: true,
                              clip: await meta.evaluate(m => {
                                 const top = document.querySelector('p.source').getBoundingClientRect().top + window.scrollY;
                                 const r = m.getBoundingClientRect();
                                 return { x: 0, y: top - 8, width: Math.max(r.right, 900) + 8, height: r.bottom + window.scrollY - top + 16 };
                              }) });
      const fits = page.locator('figure table.fit');
      const fitCount = await fits.count();
      check(fitCount > 0, `${runPage}: ${fitCount} fit tables beside their pictures`);
      if (fitCount > 0) {
         const first = fits.first();
         await first.scrollIntoViewIfNeeded();
         const visible = await first.isVisible();
         const text = (await first.textContent()) ?? '';
         check(visible && /±/.test(text) && /χ²\/ndf/.test(text), `${runPage}: a fit table shows values ± errors and χ²/ndf`);
         // The table sits below its own picture, inside the same figure.
         const inside = await first.evaluate(t => {
            const img = t.closest('figure')?.querySelector('img');
            return !!img && img.getBoundingClientRect().bottom <= t.getBoundingClientRect().top + 1;
         });
         check(inside, `${runPage}: the fit table follows its picture`);
         await first.locator('xpath=ancestor::figure').screenshot({ path: join(shotDir, 'fit.png') });
      }
      const viewer = page.frameLocator('.viewer-frame iframe');
      const expected = readFileSync(keysFile, 'utf8').split('\n').filter(Boolean);
      let listed = [];
      try {
         await viewer.locator('.h_item', { hasText: expected[0] }).first().waitFor({ timeout: 20000 });
         listed = await viewer.locator('.h_item').allTextContents();
      } catch (e) {
         listed = [];
      }
      const missing = expected.filter(k => !listed.includes(k));
      check(listed.length > 0 && missing.length === 0,
            `${runPage}: the web viewer lists the ${expected.length} keys of the result file` +
            (missing.length ? ` (missing: ${missing.slice(0, 8).join(', ')}${missing.length > 8 ? ', …' : ''})` : ''));

      const drawing = viewer.locator('svg.root_canvas').first();
      let drawn = false;
      try {
         await drawing.waitFor({ timeout: 20000 });
         // jsroot draws the pad's contents after the canvas frame: wait until it holds paths.
         await page.waitForFunction(() => {
            const doc = document.querySelector('.viewer-frame iframe')?.contentDocument;
            return (doc?.querySelector('svg.root_canvas')?.querySelectorAll('path').length ?? 0) > 5;
         }, null, { timeout: 20000 });
         drawn = true;
      } catch (e) {
         drawn = false;
      }
      check(drawn, `${runPage}: the web viewer draws the canvas ${canvasName}`);
      if (drawn) {
         const box = page.locator('.viewer-frame iframe');
         await box.scrollIntoViewIfNeeded();
         const shot = await drawing.screenshot({ path: join(shotDir, 'viewer-canvas.png') });
         const { ink, colours } = await inkOf(shot);
         check(ink > 0.005 && colours > 2, `${runPage}: the drawn canvas is not blank (${(ink * 100).toFixed(1)}% ink, ${colours} colours)`);
         await box.screenshot({ path: join(shotDir, 'viewer.png') });
      }
      await page.screenshot({ path: join(shotDir, 'run.png'), fullPage: true });
      check(troubles.length === 0, `${runPage}: no errors${troubles.length ? ' (' + troubles.join('; ') + ')' : ''}`);
      await page.close();
   }
} finally {
   await browser.close();
   server.close();
}
process.exit(failures ? 1 : 0);
