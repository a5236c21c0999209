// What the page tests share: puppeteer-core from the directory the fetch left it in,
// Debian's chromium, and the exit code that tells CTest a test skipped.
'use strict';

const fs = require('fs');
const path = require('path');

const SKIP = 77;

function skip(why) {
  console.log('SKIPPED: ' + why);
  process.exit(SKIP);
}

function findChromium() {
  for (const dir of (process.env.PATH || '/usr/bin').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch (e) { /* not here */ }
    }
  }
  return null;
}

// The browser, or a skip with the reason it cannot be had.
async function launch(modules) {
  let puppeteer;
  try {
    puppeteer = require(path.join(modules, 'node_modules', 'puppeteer-core'));
  } catch (e) {
    skip('puppeteer-core could not be fetched from the npm registry: the pages are not tested in a browser');
  }
  const executablePath = findChromium();
  if (!executablePath) skip('Chromium is not installed (Debian package chromium): the pages are not tested in a browser');
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
    '--disable-sync'];
  // Chromium refuses to run as root inside its sandbox.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath, headless: true, args });
}

// Every request the page makes that is not to `allowed` (a prefix) fails the test.
function refuseOutside(page, allowed, log) {
  page.on('request', (request) => {
    const url = request.url();
    if (url.startsWith('data:') || url.startsWith('blob:') || url.startsWith(allowed)) return;
    log.push(url);
  });
}

// The cell numbers drawn in the workflow `svgId`.
function drawnCells(page, svgId) {
  return page.$$eval('#' + svgId + ' g.cell', (nodes) => nodes.map((n) => Number(n.getAttribute('data-cell'))));
}

module.exports = { SKIP, skip, launch, refuseOutside, drawnCells };
