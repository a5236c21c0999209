// The HTML report of a workflow of more than 20 000 cells in Chromium, driven as a
// reader drives it: the page draws the rows on screen, follows the scroll bar, finds a
// cell by its number, a phase or a feature code and jumps to it, opens a folded run
// of replaced cells, follows a stub to the far end of its link and opens at #cell-N.
//
//   node report_page.test.js MODULES QELC GENERATE WORK_DIR SHOT_DIR
'use strict';

const { test, after, before } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { launch, refuseOutside, drawnCells } = require('./support');

const [modules, qelc, generate, work, shots] = process.argv.slice(2);
fs.mkdirSync(work, { recursive: true });
fs.mkdirSync(shots, { recursive: true });

let browser, page, report, pageUrl;
const outside = [];

before(async () => {
  browser = await launch(modules);
  const master = path.join(work, 'big.qel'), codes = path.join(work, 'big.features');
  execFileSync(generate, ['-o', master, '--phases', '18500', '--connections-per-phase', '2', '--features-out', codes],
    { stdio: 'ignore' });
  const html = path.join(work, 'big.html'), json = path.join(work, 'big.json');
  for (const [format, out] of [['html', html], ['json', json]])
    execFileSync(qelc, ['report', master, '--features-file', codes, '--format', format, '-o', out, '-q'], { stdio: 'ignore' });
  report = JSON.parse(fs.readFileSync(json, 'utf8'));
  pageUrl = 'file://' + html;
  page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 1000 });
  refuseOutside(page, 'file://', outside);
  await page.goto(pageUrl, { waitUntil: 'load' });
  await page.waitForSelector('#workflow g.cell');
});

after(async () => {
  if (browser) await browser.close();
});

// Waits until the drawing has followed the last scroll or jump.
function settled() {
  return page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

function cellOf(number) { return report.cells[number - 1]; }

async function search(text) {
  await page.$eval('#cell-search', (input, value) => { input.value = value; input.dispatchEvent(new Event('input')); }, text);
  await page.focus('#cell-search');
  await page.keyboard.press('Enter');
  await settled();
  return page.$eval('#search-result', (n) => n.textContent);
}

// The hit cell, and whether its node lies inside the scrolling box's visible part.
function hit() {
  return page.evaluate(() => {
    const node = document.querySelector('#workflow g.cell.hit');
    if (!node) return null;
    const box = document.getElementById('workflow-view').getBoundingClientRect(), r = node.getBoundingClientRect();
    return { cell: Number(node.getAttribute('data-cell')), phase: node.getAttribute('data-phase'),
      visible: r.top >= box.top && r.bottom <= box.bottom, hash: location.hash };
  });
}

test('the workflow is over 20 000 cells and only the rows on screen are drawn', async () => {
  assert.ok(report.cells.length >= 20000, String(report.cells.length));
  const drawn = await drawnCells(page, 'workflow');
  assert.ok(drawn.length > 5 && drawn.length < 200, String(drawn.length));
  assert.equal(Math.min(...drawn), 1);
  // The drawing is as tall as every row, so the scroll bar covers the whole workflow.
  const rows = await page.evaluate(() => window.qelWorkflow.rows.length);
  const height = await page.$eval('#workflow', (svg) => Number(svg.getAttribute('height')));
  assert.ok(rows > 10000 && height >= rows * 40, rows + ' rows, ' + height + ' px');
});

test('scrolling draws the rows that come into view', async () => {
  const target = await page.evaluate(() => {
    const view = document.getElementById('workflow-view');
    view.scrollTop = Math.floor(view.scrollHeight * 0.6);
    view.dispatchEvent(new Event('scroll'));
    return view.scrollTop;
  });
  await settled();
  const drawn = await drawnCells(page, 'workflow');
  const first = await page.evaluate((top) => {
    const w = window.qelWorkflow;
    const row = w.rows[Math.floor((top - 12) / 44)];
    return row.first;
  }, target);
  assert.ok(drawn.length > 5 && drawn.length < 400, String(drawn.length));
  assert.ok(drawn.includes(first) || (await page.$(`#workflow g.run[data-run]`)) !== null, 'cell ' + first + ' not drawn');
  assert.ok(Math.min(...drawn) > 5000, 'still the top rows: ' + Math.min(...drawn));
  assert.ok(!drawn.includes(1));
});

test('a cell number jumps to that cell', async () => {
  const result = await search('15000');
  assert.equal(result, 'cell 15000 (1 of 1)');
  const h = await hit();
  assert.equal(h.cell, 15000);
  assert.ok(h.visible, 'cell 15000 is not in the visible part of the drawing');
  assert.equal(h.hash, '#cell-15000');
  await page.screenshot({ path: path.join(shots, 'report-20k-jump-to-15000.png') });
});

test('a phase name finds the cells that test it', async () => {
  const cell = report.cells.find((c, i) => i > 12000 && c.kind === 'Test' && c.phase);
  const result = await search(cell.phase.toLowerCase());
  const h = await hit();
  assert.match(result, /^cell \d+ \(1 of \d+\)$/);
  assert.ok(h.phase.toLowerCase().includes(cell.phase.toLowerCase()), h.phase + ' for ' + cell.phase);
  assert.ok(h.visible);
  // The next match of the same search is a later cell.
  await page.click('.search-next');
  await settled();
  const next = await hit();
  if (/of 1\)$/.test(result)) assert.equal(next.cell, h.cell);
  else assert.ok(next.cell > h.cell, next.cell + ' after ' + h.cell);
});

test('a feature code finds a cell of a phase it selects', async () => {
  const phase = report.phases.find((p, i) => i > 100 && p.kept && p.selected_by.length);
  const code = report.features.find((f) => f.matched === phase.selected_by[0]).code;
  const result = await search(code);
  assert.match(result, /^cell \d+ \(1 of \d+\)$/);
  const h = await hit();
  const selected = report.phases.filter((p) => p.selected_by.includes(phase.selected_by[0])).map((p) => p.name);
  assert.ok(selected.includes(h.phase), h.phase + ' is not selected by ' + code);
});

test('text that names nothing says so and leaves the drawing where it was', async () => {
  const before = await hit();
  assert.equal(await search('no such phase at all'), 'no cell found');
  assert.deepEqual(await hit(), before);
});

test('a stub leads to the far end of its link', async () => {
  await search('9000');
  // A stub in the visible part of the box (the rows drawn beyond its edges have them too).
  const stub = await page.evaluate(() => {
    const box = document.getElementById('workflow-view').getBoundingClientRect();
    for (const g of document.querySelectorAll('#workflow g.stub')) {
      const r = g.getBoundingClientRect();
      if (r.top < box.top || r.bottom > box.bottom) continue;
      g.setAttribute('data-picked', '1');
      return { to: Number(g.getAttribute('data-goto')), text: g.querySelector('text').textContent };
    }
    return null;
  });
  assert.ok(stub, 'no stub on screen');
  assert.match(stub.text, new RegExp('^(\u2192|\u2190) ' + stub.to + '$'));
  await page.click('#workflow g.stub[data-picked] text');
  await settled();
  const h = await hit();
  assert.equal(h.cell, stub.to);
  assert.ok(h.visible);
});

test('a run of replaced cells is folded and opens when clicked', async () => {
  let first = 0, last = 0;
  for (let i = 0; i < report.cells.length && !first; ++i) {
    let j = i;
    while (j < report.cells.length && report.cells[j].was) ++j;
    if (j - i >= 4) { first = i + 1; last = j; }
    i = j;
  }
  assert.ok(first > 0, 'the generated workflow has no run of four replaced cells');
  await page.evaluate((cell) => {
    const w = window.qelWorkflow, view = document.getElementById('workflow-view');
    view.scrollTop = Math.max(0, w.rowOf[cell] * 44 - 100);
    w.render();
  }, first);
  await settled();
  const run = await page.$(`#workflow g.run[data-run="${first}"]`);
  assert.ok(run, 'no folded block for cells ' + first + '-' + last);
  assert.equal(await page.$(`#workflow g.cell[data-cell="${first + 1}"]`), null);
  await page.click(`#workflow g.run[data-run="${first}"] rect`);
  await settled();
  for (let c = first; c <= last; ++c) {
    const replaced = await page.$eval(`#workflow g.cell[data-cell="${c}"]`, (g) => g.getAttribute('data-replaced'));
    assert.equal(replaced, cellOf(c).reason);
  }
});

test('the address #cell-N opens the page at cell N', async () => {
  const other = await browser.newPage();
  await other.setViewport({ width: 1280, height: 1000 });
  await other.goto(pageUrl + '#cell-20000', { waitUntil: 'load' });
  await other.waitForSelector('#workflow g.cell.hit');
  const cell = await other.$eval('#workflow g.cell.hit', (g) => Number(g.getAttribute('data-cell')));
  assert.equal(cell, 20000);
  await other.close();
});

test('the page asked for nothing beyond itself', () => {
  assert.deepEqual(outside, []);
});
