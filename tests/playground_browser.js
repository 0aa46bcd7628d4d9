// Drives the playground page in headless Chromium (run by
// playground_browser.sh, which prepares the native results in WORK).
// Usage: node playground_browser.js URL WORK SITE PUPPETEER_DIR [--measure]
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { execFileSync } = require('child_process');

const [url, work, site, puppeteerDir, mode] = process.argv.slice(2);
const puppeteer = require(path.join(puppeteerDir, 'node_modules', 'puppeteer-core'));
const pictra = process.env.PICTRA;
const measuring = mode === '--measure';

const failures = [];
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures.push(what);
}

// ---- PNG files: a small encoder for the fixtures, and a reader of the header
function crc32(buf) {
  let c, crc = 0xffffffff;
  for (const b of buf) {
    c = (crc ^ b) & 0xff;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}
function chunk(kind, body) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(kind, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
  return Buffer.concat([head, body, crc]);
}
// rows: arrays of [r, g, b] per pixel, top row first.
function makePng(rows) {
  const w = rows[0].length, h = rows.length;
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; ihdr[9] = 2;  // 8 bits, RGB
  const raw = Buffer.concat(rows.map((r) => Buffer.from([0, ...r.flat()])));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}
// Width and height of a PNG whose chunks are sound and whose pixels inflate
// to the size its header gives; null otherwise.
function pngSize(buf) {
  if (buf.length < 8 || !buf.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return null;
  let pos = 8, w = 0, h = 0, channels = 0;
  const idat = [];
  while (pos + 12 <= buf.length) {
    const n = buf.readUInt32BE(pos), kind = buf.toString('latin1', pos + 4, pos + 8);
    const body = buf.subarray(pos + 8, pos + 8 + n);
    if (crc32(buf.subarray(pos + 4, pos + 8 + n)) !== buf.readUInt32BE(pos + 8 + n)) return null;
    if (kind === 'IHDR') { w = body.readUInt32BE(0); h = body.readUInt32BE(4); channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[body[9]]; }
    if (kind === 'IDAT') idat.push(body);
    if (kind === 'IEND') break;
    pos += 12 + n;
  }
  const pixels = zlib.inflateSync(Buffer.concat(idat));
  return pixels.length === h * (1 + w * channels) ? { w, h } : null;
}

function bmpSize(buf) { return { w: buf.readInt32LE(18), h: Math.abs(buf.readInt32LE(22)), bits: buf.readUInt16LE(28) }; }

// ---- the page ------------------------------------------------------------------
async function main() {
  const args = ['--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-gpu'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.PICTRA_CHROMIUM, headless: true, args,
    userDataDir: path.join(work, 'profile'),
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 1000 });
    const origin = new URL(url).origin;
    const outside = [];
    const errors = [];
    page.on('request', (r) => { if (!/^(blob|data):/.test(r.url()) && !r.url().startsWith(origin)) outside.push(r.url()); });
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    const downloads = path.join(work, 'downloads');
    fs.mkdirSync(downloads, { recursive: true });
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });

    await page.goto(url, { waitUntil: 'load' });
    await page.waitForFunction(() => document.body.dataset.ready === '1', { timeout: 30000 });

    const actions = () => page.evaluate(() => Number(document.body.dataset.actions || 0));
    async function act(fn) {
      const before = await actions();
      await fn();
      await page.waitForFunction((n) => Number(document.body.dataset.actions || 0) > n, { timeout: 120000 }, before);
    }
    async function step(verb, values) {
      await page.select('#verb', verb);
      await page.evaluate((vals) => {
        const inputs = document.querySelectorAll('#arg-fields input[data-arg]');
        vals.forEach((v, i) => { inputs[i].value = v; });
      }, values);
      await act(() => page.click('#apply'));
      return page.evaluate(() => ({
        refusal: document.getElementById('refusal').hidden ? '' : document.getElementById('refusal').textContent,
        output: document.getElementById('output').textContent,
        status: document.getElementById('status').textContent,
        steps: document.querySelectorAll('#steps li').length,
      }));
    }
    async function download(button, ext) {
      for (const f of fs.readdirSync(downloads)) fs.unlinkSync(path.join(downloads, f));
      await act(() => page.click(button));
      for (let i = 0; i < 200; ++i) {
        const done = fs.readdirSync(downloads).filter((f) => f.endsWith('.' + ext));
        if (done.length) return fs.readFileSync(path.join(downloads, done[0]));
        await new Promise((r) => setTimeout(r, 50));
      }
      return null;
    }
    async function upload(file) {
      const input = await page.$('#file');
      await act(() => input.uploadFile(file));
    }

    if (measuring) {
      await measure(page, step, upload);
      return;
    }

    // The test card through the chain gives the native command's bytes.
    await act(() => page.click('#sample'));
    const chain = JSON.parse(fs.readFileSync(path.join(work, 'chain.json'), 'utf8'));
    let last;
    for (const s of chain) last = await step(s[0], s.slice(1));
    check(last.steps === chain.length && !last.refusal, 'the chain ran: ' + last.status);
    const expected = fs.readFileSync(path.join(work, 'expected.bmp'));
    const bmp = await download('#download-bmp', 'bmp');
    check(bmp && bmp.equals(expected), 'the BMP download equals the native command\'s output (' + (bmp ? bmp.length : 0) + ' bytes)');
    const command = await page.$eval('#command', (e) => e.textContent);
    check(command.includes('pictra sample -o card.bmp') && command.includes(chain.map((s) => s.join(' ')).join(' ')),
      'the command line names the chain');
    const cpp = await page.$eval('#cpp', (e) => e.textContent);
    check(cpp.includes('image.fnPIC_Filters(20, 1);') && cpp.includes('image.fnPIC_EqualizeHistogram(0);'), 'the C++ calls name the members');

    const png = await download('#download-png', 'png');
    const size = png && pngSize(png);
    const e = bmpSize(expected);
    check(size && size.w === e.w && size.h === e.h, 'the PNG download is a valid ' + e.w + ' x ' + e.h + ' PNG');

    await page.screenshot({ path: path.join(path.dirname(site), 'screenshot.png'), fullPage: true });

    // Undo goes back one step, to the native result of the shorter chain.
    await act(() => page.click('#undo'));
    check(!/replayed/.test(await page.$eval('#status', (el) => el.textContent)), 'undo takes the snapshot before the step');
    const undone = await download('#download-bmp', 'bmp');
    check(undone && undone.equals(fs.readFileSync(path.join(work, 'expected-undo.bmp'))), 'undo gives the result of the chain without its last step');

    // A refusal shows the command's words and code, and changes nothing.
    const refused = await step('filters', ['99', '1']);
    const words = fs.readFileSync(path.join(work, 'refusal.txt'), 'utf8').trim();
    check(refused.refusal.includes(words) && refused.refusal.includes('code 2'), 'a refusal shows "' + words + '"');
    check(refused.refusal.split('code 2').length === 2, 'the refusal names its code once: ' + refused.refusal);
    await page.select('#verb', 'filters');
    const names = await page.$$eval('#catalogue option', (os) => os.map((o) => o.textContent));
    check(names.length === 42 && names.includes('20: Gaussian blur 3 x 3, weights 1 2 1'), 'the filters form names the 41 filters: ' + names.length);
    const hints = await page.$$eval('#arg-fields small', (ss) => ss.map((e) => e.textContent));
    const sentence = await page.$eval('#help', (e) => e.textContent.split(/[;:.]/)[0]);
    check(hints.every((h) => !h.includes(sentence)), 'no argument hint repeats the verb\'s sentence');
    check(hints[0].startsWith('integer 0..40: ') && hints[1].startsWith('integer 0..2: '), 'the hints are the command\'s description: ' + hints);
    await page.select('#verb', 'rotation');
    const rotationForms = await page.$$eval('#form-pick option', (os) => os.map((o) => o.textContent));
    check(rotationForms.join('|') === 'MODE ANGLE|MODE VERTICAL HORIZONTAL PLANE', 'rotation\'s two forms: ' + rotationForms);
    check(refused.steps === chain.length - 1, 'a refusal adds no step');
    const usage = await step('filters', ['x', '1']);
    check(/not an integer/.test(usage.refusal) && /exit status 1/.test(usage.refusal), 'a usage error shows the command\'s words');
    const still = await download('#download-bmp', 'bmp');
    check(still && still.equals(undone), 'the picture is unchanged after the refusals');

    // A PNG decoded by the browser: colour gives 24 bits, grey 8 bits.
    const colourPng = path.join(work, 'colour.png');
    fs.writeFileSync(colourPng, makePng([[[255, 0, 0], [10, 20, 30], [0, 0, 255]], [[1, 2, 3], [4, 5, 6], [7, 8, 9]]]));
    await upload(colourPng);
    const info = await page.$eval('#original-info', (el) => el.textContent);
    check(info === '3 × 2, 24 bits', 'a colour PNG loads as 24 bits: ' + info);
    const pngCommand = await page.$eval('#command', (el) => el.textContent);
    check(pngCommand.includes('pictra colour.png') && !pngCommand.includes('save it as'), 'the command reads the PNG itself: ' + pngCommand);
    const pixel = await step('get-rgb-pixel', ['1', '0']);
    check(pixel.output.trim() === '30,20,10,0', 'its pixel reads back as the command prints it: ' + pixel.output.trim());
    const greyPng = path.join(work, 'grey.png');
    fs.writeFileSync(greyPng, makePng([[[0, 0, 0], [128, 128, 128]], [[200, 200, 200], [255, 255, 255]]]));
    await upload(greyPng);
    const greyInfo = await page.$eval('#original-info', (el) => el.textContent);
    check(greyInfo === '2 × 2, 8 bits', 'a grey PNG loads as 8 bits: ' + greyInfo);
    const grey = await download('#download-bmp', 'bmp');
    const g = grey && bmpSize(grey);
    check(g && g.bits === 8 && grey[grey.readUInt32LE(10)] === 200 && grey[grey.readUInt32LE(10) + 1] === 255, 'its BMP has the grey levels as indices');

    // A file argument: the picture itself, handed over as a file.
    await act(() => page.click('#sample'));
    await page.select('#verb', 'arithmetic');
    await page.evaluate(() => { document.querySelector('#arg-fields input[data-arg="0"]').value = '3'; });
    await page.click('#arg-fields button');
    await act(() => page.click('#apply'));
    const averaged = await download('#download-bmp', 'bmp');
    check(averaged && averaged.equals(fs.readFileSync(path.join(work, 'expected-average.bmp'))), 'arithmetic 3 with this picture as FILE gives the native bytes');
    check((await page.$eval('#command', (el) => el.textContent)).includes('card.bmp arithmetic 3 current.bmp'), 'the command line names the file argument');

    // RAW by the library's reader, with the size given.
    const raw = path.join(work, 'tiny.raw');
    fs.writeFileSync(raw, Buffer.from([0, 50, 100, 150, 200, 250]));
    await page.type('#raw-size', '3x2');
    await upload(raw);
    check((await page.$eval('#original-info', (el) => el.textContent)) === '3 × 2, 8 bits', 'a RAW file of a given size loads');
    check((await page.$eval('#command', (el) => el.textContent)).includes('pictra tiny.raw --size 3x2'), 'its command line gives the size');

    // The library's own reader for a PGM file.
    const pgm = path.join(work, 'ramp.pgm');
    fs.writeFileSync(pgm, Buffer.concat([Buffer.from('P5\n4 1\n255\n'), Buffer.from([0, 85, 170, 255])]));
    await upload(pgm);
    check((await page.$eval('#original-info', (el) => el.textContent)) === '4 × 1, 8 bits', 'a PGM file loads by the library\'s reader');

    // Undo with no snapshot left in between replays the steps from the start.
    await page.goto(url + '?history=1', { waitUntil: 'load' });
    await page.waitForFunction(() => document.body.dataset.ready === '1', { timeout: 30000 });
    await act(() => page.click('#sample'));
    for (const s of chain) await step(s[0], s.slice(1));
    await act(() => page.click('#undo'));
    const said = await page.$eval('#status', (e) => e.textContent);
    check(said.includes('(' + (chain.length - 1) + ' steps replayed)'), 'undo replayed the steps: ' + said);
    const replayed = await download('#download-bmp', 'bmp');
    check(replayed && replayed.equals(fs.readFileSync(path.join(work, 'expected-undo.bmp'))), 'undo by replaying the steps gives the same bytes');

    check(outside.length === 0, 'no request leaves the page\'s server' + (outside.length ? ': ' + outside.join(', ') : ''));
    check(errors.length === 0, 'no script errors' + (errors.length ? ': ' + errors.join('; ') : ''));
  } finally {
    await browser.close();
  }
}

// The page's load size, and a 4096 x 4096 Gaussian in the page against the
// native command, the best of three each.
async function measure(page, step, upload) {
  const gz = (f) => zlib.gzipSync(fs.readFileSync(path.join(site, f)), { level: 9 }).length;
  const files = fs.readdirSync(site).filter((f) => !f.endsWith('.json'));
  const raw = files.reduce((n, f) => n + fs.statSync(path.join(site, f)).size, 0);
  const packed = files.reduce((n, f) => n + gz(f), 0);
  console.log('pictra.wasm: ' + fs.statSync(path.join(site, 'pictra.wasm')).size + ' bytes, ' + gz('pictra.wasm') + ' gzip-compressed');
  console.log('the whole page (' + files.join(', ') + '): ' + raw + ' bytes, ' + packed + ' gzip-compressed');

  const big = path.join(work, 'big.bmp');
  const native = [];
  for (let i = 0; i < 3; ++i) {
    const t0 = process.hrtime.bigint();
    execFileSync(pictra, [big, 'filters', '20', '1', '-o', path.join(work, 'big-out.bmp')]);
    native.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  // The longest the page's own thread went without a frame, while a big
  // picture is read, worked on and drawn.
  const watchFrames = () => page.evaluate(() => {
    window.longestFrame = 0;
    let last = performance.now();
    const tick = (t) => { window.longestFrame = Math.max(window.longestFrame, t - last); last = t; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  });
  const longestFrame = () => page.evaluate(() => Math.round(window.longestFrame));
  await watchFrames();
  let t0 = Date.now();
  await upload(path.join(work, 'big-colour.bmp'));
  console.log('reading and drawing a 4096 x 4096 24-bit BMP: ' + (Date.now() - t0) + ' ms, longest frame ' + (await longestFrame()) + ' ms');
  await watchFrames();
  t0 = Date.now();
  await step('color-to-gray', ['0']);
  console.log('color-to-gray 0 on it, drawn: ' + (Date.now() - t0) + ' ms, longest frame ' + (await longestFrame()) + ' ms');
  await upload(big);
  await watchFrames();
  const inPage = [];
  for (let i = 0; i < 3; ++i) {
    const r = await step('filters', ['20', '1']);
    inPage.push(Number(/done in (\d+) ms/.exec(r.status)[1]));
    await page.click('#undo');
    await page.waitForFunction(() => document.querySelectorAll('#steps li').length === 0 && !document.getElementById('apply').disabled);
  }
  console.log('filters 20 1 on 4096 x 4096 8 bits, file in and out: native ' + Math.min(...native).toFixed(0) + ' ms, in the page ' +
    Math.min(...inPage).toFixed(0) + ' ms (best of 3); longest frame meanwhile ' + (await longestFrame()) + ' ms');
}

main().then(() => {
  if (failures.length) {
    console.log(failures.length + ' check(s) failed');
    process.exit(1);
  }
}, (err) => {
  console.error(err && err.stack || err);
  process.exit(1);
});
