// Hostile request texts in Chromium: the alert text of the messages frame,
// the content location of the options frame, the options location that the
// tabs frame's openTab builds and groupdeck's error text each hold the text
// exactly as it was sent (URL parts in the programs' %-escaped form).
// Returns "mismatches": one line per value that did not come back.

// The programs' %-escape: controls, blank, bytes from 0x7f and %?#:+&*"<>.
function uriEscape(text) {
  let out = '';
  for (const b of new TextEncoder().encode(text)) {
    const c = String.fromCharCode(b);
    if (b < 0x20 || b === 0x20 || b >= 0x7f || '%?#:+&*"<>'.includes(c))
      out += '%' + b.toString(16).toUpperCase().padStart(2, '0');
    else out += c;
  }
  return out;
}

export default async function ({ page, args }) {
  const mismatches = [];
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // The frames' targets, so that the options and tabs frames run on their
  // own, and an alert that records its exact text.
  await page.addInitScript(() => {
    window.content = {};
    window.options = {};
    window.alerts = [];
    window.alert = (m) => { window.alerts.push(String(m)); };
  });
  for (const v of args.values) {
    const q = encodeURIComponent(v);
    await page.goto(`${args.hostdeck}?msgs%2b${q}`);
    const dialogs = await page.evaluate(() => window.alerts);
    const wantAlert = `Invalid message received: cannot find program ${v}`;
    if (dialogs.length !== 1 || dialogs[0] !== wantAlert) mismatches.push(`alert ${JSON.stringify(v)}: ${JSON.stringify(dialogs)}`);

    await page.goto(`${args.hostdeck}?options%2bjava%26vsid=${q}`);
    const content = await page.evaluate(() => window.content.location);
    const wantContent = `/https-inst1/class-c1/engineswitch?vsid=${uriEscape(v)}`;
    if (content !== wantContent) mismatches.push(`content ${JSON.stringify(v)}: ${JSON.stringify(content)}`);

    await page.goto(`${args.hostdeck}?tabs%26vsid=${q}`);
    const opened = await page.evaluate(() => { openTab(1, 'x'); return window.options.location; });
    const wantOpened = `hostdeck?options%2bx%26vsid=${uriEscape(v)} `;
    if (opened !== wantOpened) mismatches.push(`openTab ${JSON.stringify(v)}: ${JSON.stringify(opened)}`);

    await page.goto(`${args.groupdeck}?x${q}`);
    const text = await page.evaluate(() => document.querySelector('font').textContent);
    // HTML text: the parser reads CR LF as LF, and the page names no charset,
    // so only ASCII texts are compared.
    const wantText = `Error: "x${v.replace(/\r\n/g, '\n')}" is not a valid query string.`;
    if (/^[\x00-\x7f]*$/.test(v) && text !== wantText) mismatches.push(`groupdeck ${JSON.stringify(v)}: ${JSON.stringify(text)}`);
  }
  return { mismatches: mismatches.join('\n'), errors: errors.join('\n') };
}
