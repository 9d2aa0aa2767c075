// Runs one browser scenario in headless Chromium with a fresh profile.
//   node chromium_harness.mjs <scenario.mjs> <args-json>
// Prints one line "key\t<json>" per member of the scenario's result, then "done".
// args.httpCredentials ({username, password}) answers basic-authentication challenges.
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [scenarioPath, argsJson] = process.argv.slice(2);
const args = JSON.parse(argsJson || '{}');
const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;

// A browser with a fresh profile whose page has loaded a blank document. A
// browser that dies while it starts (seen now and then on a loaded machine:
// "Target page, context or browser has been closed") is started again, at most
// three times; nothing of the scenario has run yet, so no server saw anything.
async function openBrowser() {
  for (let attempt = 1; ; ++attempt) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kxchrome-'));
    let context;
    try {
      context = await chromium.launchPersistentContext(profile, {
        executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
        headless: true,
        chromiumSandbox: !asRoot,
        args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync'],
        // A server that asks for basic authentication gets these, as a user typing them would.
        ...(args.httpCredentials ? { httpCredentials: args.httpCredentials } : {}),
      });
      const page = context.pages()[0] || await context.newPage();
      await page.goto('about:blank');
      return { profile, context, page };
    } catch (e) {
      if (context) await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
      if (attempt >= 3) throw e;
      process.stderr.write(`browser start failed (attempt ${attempt}), starting again: ${e}\n`);
    }
  }
}

let browser;
let status = 0;
try {
  browser = await openBrowser();
  const { page, context } = browser;
  page.setDefaultTimeout(20000);
  const scenario = await import(pathToFileURL(path.resolve(scenarioPath)).href);
  const result = await scenario.default({ page, context, args });
  for (const [k, v] of Object.entries(result || {}))
    process.stdout.write(`${k}\t${JSON.stringify(v === undefined ? null : v)}\n`);
  process.stdout.write('done\n');
} catch (e) {
  process.stderr.write(`scenario failed: ${e && e.stack ? e.stack : e}\n`);
  status = 1;
} finally {
  if (browser) {
    await browser.context.close().catch(() => {});
    fs.rmSync(browser.profile, { recursive: true, force: true });
  }
}
process.exit(status);
