// Picks a rule in the servlet rules list: updateView shows it in the edit
// fields. Returns the fields' values after the page has come back.
export default async function ({ page, args }) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(args.url);
  await Promise.all([page.waitForNavigation(), page.selectOption('select[name="ruleSelect"]', { label: args.rule })]);
  const ruleName = await page.inputValue('input[name="ruleName"]');
  const ruleValue = await page.inputValue('input[name="ruleValue"]');
  const selected = await page.evaluate(() => {
    const s = document.querySelector('select[name="ruleSelect"]');
    return s.options[s.selectedIndex].text;
  });
  return { ruleName, ruleValue, selected, errors: errors.join('|') };
}
