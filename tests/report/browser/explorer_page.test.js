// The explorer page of `qelc serve` in Chromium, against a running service on
// 127.0.0.1 (port 0: a free one): a feature box redraws the workflow, the variant
// lives in the address, the status and diagnostics show, the program downloads as the
// command line compiles it, two variants side by side mark the cells that differ, and
// a 20 000-cell variant scrolls, finds a cell and jumps to it.
//
//   node explorer_page.test.js MODULES QELC GENERATE WORK_DIR SHOT_DIR EXAMPLE_MASTER
'use strict';

const { test, after, before } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const { launch, refuseOutside, drawnCells } = require('./support');

const [modules, qelc, generate, work, shots, example] = process.argv.slice(2);
const root = path.join(work, 'root');
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(root, { recursive: true });
fs.mkdirSync(shots, { recursive: true });

let browser, service, base;
const outside = [];

// Starts the service and gives its address from the first line it prints.
function startService() {
  return new Promise((resolve, reject) => {
    service = spawn(qelc, ['serve', '--root', root, '--listen', '127.0.0.1:0', '-j', '2'],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    service.on('error', reject);
    service.on('exit', (code) => reject(new Error('qelc serve ended with ' + code)));
    readline.createInterface({ input: service.stdout }).once('line', (line) => {
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+\/)$/.exec(line);
      if (m) resolve(m[1]);
      else reject(new Error('first line: ' + line));
    });
  });
}

before(async () => {
  fs.copyFileSync(example, path.join(root, 'harness.qel'));
  // A master whose workflow links past its last cell: a compile that fails with a located cause.
  const text = fs.readFileSync(example, 'utf8');
  assert.ok(text.includes('<Jump cell="11" next="1"/>'));
  fs.writeFileSync(path.join(root, 'badlink.qel'), text.replace('<Jump cell="11" next="1"/>', '<Jump cell="11" next="42"/>'));
  execFileSync(generate, ['-o', path.join(root, 'big.qel'), '--phases', '18500', '--connections-per-phase', '2',
    '--features-out', path.join(work, 'big.features')], { stdio: 'ignore' });
  browser = await launch(modules);
  base = await startService();
});

after(async () => {
  if (browser) await browser.close();
  if (service) {
    service.removeAllListeners('exit');
    service.kill('SIGTERM');
  }
});

async function open(query) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 1100 });
  refuseOutside(page, base, outside);
  await page.goto(base + query, { waitUntil: 'load' });
  return page;
}

// Waits until every variant on the page has drawn the answer to its last request.
async function ready(page) {
  await page.waitForFunction(() => {
    const panels = document.querySelectorAll('.variant');
    return panels.length > 0 && Array.from(panels).every((p) => p.getAttribute('data-state') === 'ready');
  });
}

function cell(page, svgId, number) {
  return page.$eval(`#${svgId} g.cell[data-cell="${number}"]`, (g) => ({
    kind: g.getAttribute('data-kind'), phase: g.getAttribute('data-phase'), replaced: g.getAttribute('data-replaced')
  }));
}

test('checking a feature box redraws the workflow, keeping a replaced cell once its code is chosen', async () => {
  const page = await open('?master=harness.qel&codes=BASE,LH*,KIT-MIRROR');
  await ready(page);
  const before = await cell(page, 'workflow', 6);
  assert.equal(before.phase, 'Window Motor');
  assert.equal(before.kind, 'Jump');
  assert.match(before.replaced, /tested phase 'Window Motor' is not in the current QEL feature set/);

  await page.click('input[data-feature="PWRWIN"]');
  await page.waitForFunction(() => {
    const g = document.querySelector('#workflow g.cell[data-cell="6"]');
    return g && g.getAttribute('data-kind') === 'Test';
  });
  await ready(page);
  const afterCheck = await cell(page, 'workflow', 6);
  assert.deepEqual(afterCheck, { kind: 'Test', phase: 'Window Motor', replaced: null });
  assert.equal(new URL(page.url()).searchParams.get('codes'), 'BASE,KIT-MIRROR,LH*,PWRWIN');
  await page.evaluate(() => document.getElementById('features').scrollIntoView());
  await page.screenshot({ path: path.join(shots, 'explorer-feature-checked.png') });

  // Taking the code away again brings the jump back.
  await page.click('input[data-feature="PWRWIN"]');
  await page.waitForFunction(() => {
    const g = document.querySelector('#workflow g.cell[data-cell="6"]');
    return g && g.hasAttribute('data-replaced');
  });
  await page.close();
});

test('a code near one of the catalogue is shown with its warning and the code probably meant', async () => {
  const page = await open('?master=harness.qel&codes=BASE,PWRWN');
  await ready(page);
  const shown = await page.evaluate(() => ({
    status: document.querySelector('#status').className,
    lines: Array.from(document.querySelectorAll('.diagnostics .diag')).map((p) => [p.className, p.textContent])
  }));
  assert.equal(shown.status, 'status warn');
  assert.deepEqual(shown.lines, [
    ['diag warning', "warning: Feature 'PWRWN' not found in QEL master file [unknown-feature]"],
    ['diag advice', "note: feature code 'PWRWN' is not in the master program's catalogue; did you mean 'PWRWIN'?"]]);
  await page.close();
});

test('the address holds the whole variant', async () => {
  const query = '?master=harness.qel&codes=BASE,PWRWIN&kits=KIT-NONE&var=%24CTN%3D4712&options=s-' +
    '&pin=Continuity%7CW5%7CJ1%7CPX';
  const page = await open(query);
  await ready(page);
  const form = await page.evaluate(() => ({
    checked: Array.from(document.querySelectorAll('input[data-feature]:checked')).map((b) => b.getAttribute('data-feature')),
    kits: document.querySelector('.kits').value,
    variables: document.querySelector('.variables').value,
    options: document.querySelector('.options').value,
    pins: Array.from(document.querySelectorAll('.pins tbody tr')).map((tr) =>
      Array.from(tr.querySelectorAll('input')).map((i) => i.value))
  }));
  assert.deepEqual(form, {
    checked: ['BASE', 'PWRWIN'], kits: 'KIT-NONE', variables: '$CTN=4712', options: 's-',
    pins: [['Continuity', 'W5', 'J1', 'PX']]
  });
  // The drawn report is of that variant: the host's variable, the floated pin.
  const shown = await page.evaluate(() => ({
    ctn: Array.from(document.querySelectorAll('#variables tr')).map((tr) => tr.textContent).find((t) => t.startsWith('$CTN')),
    pin: document.querySelector('#floating-pins tr:nth-child(2)').textContent
  }));
  assert.equal(shown.ctn, '$CTN4712host');
  assert.match(shown.pin, /^\d+ContinuityW5J1PXyes/);
  await page.close();
});

test('a failed compile shows its status and its error', async () => {
  // A compile that fails, and a variant that stops before its compile (a code the
  // master lacks, as an error): each is drawn with the reason.
  for (const [query, cause] of [['?master=harness.qel&codes=BASE&pin=Continuity%7CW5%7CJ9%7CP1&wae=1', 'J9'],
    ['?master=harness.qel&codes=BASE,NOPE&mfe=1', 'NOPE'],
    // The record's place in the master and its code, not only the log's line.
    ['?master=badlink.qel&codes=BASE', /^line \d+:\d+: error: cell 11 links to cell 42, .* \[link-target-missing\]$/]]) {
    const page = await open(query);
    await ready(page);
    const shown = await page.evaluate(() => ({
      status: document.querySelector('#status').className,
      errors: Array.from(document.querySelectorAll('.diagnostics .diag.error')).map((p) => p.textContent)
    }));
    assert.equal(shown.status, 'status failed', query);
    const found = (e) => (typeof cause === 'string' ? e.includes(cause) : cause.test(e));
    assert.ok(shown.errors.some(found), query + ': ' + shown.errors.join('\n'));
    await page.close();
  }
});

test('the downloaded program is the one the command line compiles', async () => {
  const downloads = path.join(work, 'downloads');
  fs.mkdirSync(downloads, { recursive: true });
  const page = await open('?master=harness.qel&codes=BASE,LH*');
  await ready(page);
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.click('.download');
  // A compiled program, named as one: not a master that a root would list.
  const file = path.join(downloads, 'harness-variant.zrf');
  await page.waitForFunction(() => /\(0x00000000\)$/.test(document.querySelector('.compile-state').textContent));
  for (let i = 0; i < 200 && !fs.existsSync(file); ++i) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fs.existsSync(file), 'nothing was downloaded');
  const expected = path.join(work, 'expected.zrf');
  execFileSync(qelc, ['compile', path.join(root, 'harness.qel'), '-f', 'BASE', '-f', 'LH*', '-o', expected, '-q']);
  assert.ok(fs.readFileSync(file).equals(fs.readFileSync(expected)), 'the bytes differ');
  await page.close();
});

test('two variants side by side mark the cells that differ', async () => {
  const page = await open('?master=harness.qel&codes=BASE,LH*&compare=1&b.codes=BASE,PWRWIN,RH*');
  await ready(page);
  await page.waitForSelector('#diff-summary');
  const marked = await page.evaluate(() => ({
    a: Array.from(document.querySelectorAll('#workflow g.cell.changed')).map((g) => Number(g.getAttribute('data-cell'))),
    b: Array.from(document.querySelectorAll('#b-workflow g.cell.changed, #b-workflow g.cell.added'))
      .map((g) => Number(g.getAttribute('data-cell')))
  }));
  // The service's own comparison of the same two variants.
  const body = (codes) => ({ master: 'harness.qel', features: codes });
  const answer = await (await fetch(base + 'api/diff', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ before: body(['BASE', 'LH*']), after: body(['BASE', 'PWRWIN', 'RH*']) })
  })).json();
  const changed = answer.diff.cells_changed;
  assert.ok(changed.length > 0);
  const inB = changed.filter((c) => c.cell !== null).map((c) => c.cell).sort((x, y) => x - y);
  const inA = changed.filter((c) => c.old_cell !== null).map((c) => c.old_cell).sort((x, y) => x - y);
  assert.deepEqual(marked.b.sort((x, y) => x - y), inB);
  assert.deepEqual(marked.a.sort((x, y) => x - y), inA);
  // Side by side: the second variant's drawing stands to the right of the first's.
  const [left, right] = await page.$$eval('.variant', (ps) => ps.map((p) => p.getBoundingClientRect().left));
  assert.ok(right > left + 300, left + ' / ' + right);
  await page.evaluate(() => document.getElementById('workflow-section').scrollIntoView());
  await page.screenshot({ path: path.join(shots, 'explorer-side-by-side.png') });
  await page.close();
});

test('a 20 000-cell variant scrolls, finds a cell and jumps to it', async () => {
  const page = await open('?master=big.qel');
  await page.waitForSelector('input[data-feature]');
  await ready(page);
  // Every code of the master, chosen at once.
  await page.evaluate(() => {
    const boxes = document.querySelectorAll('input[data-feature]');
    boxes.forEach((b) => { b.checked = true; });
    boxes[0].dispatchEvent(new Event('change', { bubbles: true }));
  });
  await page.waitForFunction(() => {
    const h = document.querySelector('#workflow-section');
    return h && /Workflow \((\d+) cells\)/.test(h.textContent) && Number(/(\d+)/.exec(h.textContent)[1]) >= 20000;
  });
  await ready(page);
  const initial = await drawnCells(page, 'workflow');
  assert.ok(initial.length > 5 && initial.length < 200, String(initial.length));

  await page.evaluate(() => {
    const view = document.getElementById('workflow-view');
    view.scrollTop = Math.floor(view.scrollHeight / 2);
    view.dispatchEvent(new Event('scroll'));
  });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const scrolled = await drawnCells(page, 'workflow');
  assert.ok(Math.min(...scrolled) > 5000, String(Math.min(...scrolled)));

  await page.$eval('#cell-search', (input) => { input.value = '17777'; });
  await page.focus('#cell-search');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#workflow g.cell.hit[data-cell="17777"]');
  const visible = await page.evaluate(() => {
    const box = document.getElementById('workflow-view').getBoundingClientRect();
    const r = document.querySelector('#workflow g.cell.hit').getBoundingClientRect();
    return r.top >= box.top && r.bottom <= box.bottom;
  });
  assert.ok(visible);
  assert.equal(await page.$eval('#search-result', (n) => n.textContent), 'cell 17777 (1 of 1)');
  await page.screenshot({ path: path.join(shots, 'explorer-20k-jump-to-17777.png') });
  await page.close();
});

test('the pages asked for nothing beyond the service', () => {
  assert.deepEqual(outside, []);
});
