// tests/admin_http/browser/admin_pages.js — drives the administration pages in headless Chromium.
//
// Usage: node admin_pages.js <base url> <user> <password> <screenshot directory> [<ca.pem>]
// Logs in with HTTP Basic credentials, opens the status page, changes Timeout through the
// change form and checks that the settings page shows the new value; a screenshot of each
// page lands in the screenshot directory. Exits 0 on success, 1 with a message otherwise.
//
// With an https base URL and a CA certificate, the browser first refuses the server while it
// does not know the CA, then trusts the CA (added to an NSS database of a home directory of its
// own, where Chromium looks for the user's authorities) and goes through the pages over TLS.
const path = require('path');
const fs = require('fs');
const os = require('os');
const { execSync } = require('child_process');

function loadPlaywright() {
  try {
    return require('playwright-core');
  } catch (e) {
    const globalRoot = execSync('npm root -g').toString().trim();
    return require(path.join(globalRoot, 'playwright-core'));
  }
}

function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execSync(`command -v ${name}`, { shell: '/bin/sh' }).toString().trim();
    } catch (e) { /* try the next name */ }
  }
  throw new Error('chromium not found on PATH');
}

// A home directory whose NSS database trusts `ca` (or none, when ca is null).
function homeTrusting(ca) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zotav-home-'));
  const db = path.join(home, '.pki', 'nssdb');
  fs.mkdirSync(db, { recursive: true });
  execSync(`certutil -N -d sql:${db} --empty-password`);
  if (ca) execSync(`certutil -A -d sql:${db} -n zotav-test-ca -t C,, -i ${ca}`);
  return home;
}

async function launch(user, password, home) {
  const { chromium } = loadPlaywright();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zotav-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const env = { ...process.env };
  if (home) env.HOME = home;
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(), headless: true, args, env,
    httpCredentials: { username: user, password },
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
    if (home) fs.rmSync(home, { recursive: true, force: true });
  };
  return { context, close };
}

// Without the CA the browser must refuse the server's certificate.
async function refusedWithoutTheCa(base, user, password) {
  const { context, close } = await launch(user, password, homeTrusting(null));
  try {
    const page = await context.newPage();
    let refused = '';
    await page.goto(`${base}/admin/index.html`).catch((e) => { refused = String(e); });
    if (!refused.includes('ERR_CERT_AUTHORITY_INVALID'))
      throw new Error('an untrusted certificate was accepted: ' + (refused || 'no error'));
  } finally {
    await close();
  }
}

async function main() {
  const [base, user, password, shots, ca] = process.argv.slice(2);
  const secure = base.startsWith('https:') && ca;
  if (secure) await refusedWithoutTheCa(base, user, password);
  const { context, close } = await launch(user, password, secure ? homeTrusting(ca) : null);
  try {
    const page = await context.newPage();
    const open = async (url, shot) => {
      const response = await page.goto(url);
      if (!response || response.status() !== 200)
        throw new Error(`${url}: status ${response && response.status()}`);
      await page.screenshot({ path: path.join(shots, shot), fullPage: true });
    };
    await open(`${base}/admin/index.html`, 'main.png');
    const uptime = await page.textContent('table');
    if (!uptime.includes('Server up time')) throw new Error('main page without statistics');
    const main = await page.textContent('main');
    const served = secure ? 'HTTPS' : 'HTTP: credentials cross the network readable';
    if (!main.includes('Administration pages' + served)) throw new Error('main page does not say: ' + served);

    await open(`${base}/admin/config_change_f.html`, 'change_form.png');
    await page.fill('input[name="Timeout"]', '4321');
    await Promise.all([page.waitForNavigation(), page.click('input[type="image"]')]);
    await page.screenshot({ path: path.join(shots, 'change_result.png'), fullPage: true });
    const result = await page.textContent('body');
    if (!result.includes('Configurable Parameters changed OK'))
      throw new Error('submission refused: ' + result.slice(0, 400));

    await open(`${base}/admin/configuration.html`, 'settings.png');
    const row = await page.textContent('xpath=//tr[td[1][normalize-space()="Timeout"]]/td[2]');
    if (row.trim() !== '4321') throw new Error(`settings page shows Timeout "${row}"`);

    await open(`${base}/admin/access_control.html`, 'access_control.png');
    await open(`${base}/admin/hosts.html`, 'hosts.png');
  } finally {
    await close();
  }
}

main().then(() => process.exit(0), (e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
