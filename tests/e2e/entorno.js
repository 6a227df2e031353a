// Test set-up: the real program in browser mode with scripted dialogs and a
// private home, and a headless Debian Chromium driven through Playwright.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const aqui = path.dirname(fileURLToPath(import.meta.url));
export const raiz = path.resolve(aqui, '../..');
export const programa = process.env.LECTURNIA_PROGRAMA || path.join(raiz, 'build/lecturnia');
const navegador = process.env.LECTURNIA_CHROMIUM || '/usr/bin/chromium';

export function carpetaTemporal(prefijo) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefijo));
}

// Starts `lecturnia web`; `respuestas` is the scripted dialogs' answers file
// content and `extra` more environment variables. Resolves to
// { url, tmp, dialogos(), responder(), llamar(), cerrar() }.
export async function arrancar(respuestas, extra = {}) {
  const tmp = carpetaTemporal('lecturnia-e2e-');
  const fichero = path.join(tmp, 'dialogos.json');
  const registro = path.join(tmp, 'dialogos.jsonl');
  fs.writeFileSync(fichero, JSON.stringify(respuestas));
  // A work area of its own: a review session kept by one test run must not
  // be resumed by another.
  const ejecucion = path.join(tmp, 'ejecucion');
  fs.mkdirSync(ejecucion, { mode: 0o700 });
  const env = {
    ...process.env,
    HOME: tmp,
    XDG_RUNTIME_DIR: ejecucion,
    XDG_CONFIG_HOME: path.join(tmp, 'config'),
    XDG_STATE_HOME: path.join(tmp, 'estado'),
    XDG_DATA_HOME: path.join(tmp, 'datos'),
    TMPDIR: tmp,
    LECTURNIA_DIALOGOS: fichero,
    LECTURNIA_DIALOGOS_REGISTRO: registro,
    ...extra,
  };
  const hijo = spawn(programa, ['web'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let salida = '';
  const url = await new Promise((ok, mal) => {
    hijo.stdout.on('data', (d) => {
      salida += d;
      const m = salida.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
      if (m) ok(m[0]);
    });
    hijo.stderr.on('data', (d) => {
      salida += d;
    });
    hijo.on('exit', (c) => mal(new Error(`lecturnia web terminó (${c}): ${salida}`)));
  });
  const dialogos = () =>
    fs.existsSync(registro)
      ? fs.readFileSync(registro, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l))
      : [];
  const cerrar = async () => {
    const fin = new Promise((ok) => hijo.once('exit', ok));
    hijo.kill('SIGTERM');
    await fin;
    fs.rmSync(tmp, { recursive: true, force: true });
  };
  // Replaces the queued answers; the scripted dialogs read the file anew each time.
  const responder = (r) => fs.writeFileSync(fichero, JSON.stringify({ carpetas: [], archivos: [], respuestas: [], ...r }));
  // A back-end call as the page makes it, for setting up saved state; resolves
  // to the answer.
  const llamar = async (metodo, ...args) => {
    const u = new URL(url);
    const r = await fetch(`${u.origin}/llamar/${metodo}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Lecturnia-Token': u.searchParams.get('token') },
      body: JSON.stringify(args),
    });
    const cuerpo = await r.text();
    if (!r.ok) throw new Error(`${metodo}: ${cuerpo}`);
    return cuerpo ? JSON.parse(cuerpo) : null;
  };
  return { url, tmp, dialogos, responder, llamar, cerrar };
}

export async function abrirNavegador() {
  const datos = carpetaTemporal('lecturnia-chromium-');
  // A new empty profile: Playwright passes it as --user-data-dir.
  const contexto = await chromium.launchPersistentContext(datos, {
    executablePath: navegador,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1280, height: 900 },
  });
  // LECTURNIA_E2E_RETRASO=ms answers every back-end call after a random delay
  // of up to that many milliseconds: calls overtake one another as on a loaded
  // machine, which brings out the page's races and the tests' own.
  const retraso = Number(process.env.LECTURNIA_E2E_RETRASO || 0);
  if (retraso > 0) {
    await contexto.route(/\/llamar\//, async (r) => {
      await new Promise((ok) => setTimeout(ok, Math.random() * retraso));
      await r.continue();
    });
  }
  const cerrar = async () => {
    await contexto.close();
    fs.rmSync(datos, { recursive: true, force: true });
  };
  return { contexto, cerrar };
}

// Where screenshots go: the build's folder when CTest runs us.
export function rutaCaptura(nombre) {
  const dir = process.env.LECTURNIA_CAPTURAS || path.join(os.tmpdir(), 'lecturnia-capturas');
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, nombre);
}

// The whole page, from the top: the sticky bar would otherwise be drawn where
// the window was scrolled to.
export async function capturaCompleta(page, nombre) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: rutaCaptura(nombre), fullPage: true });
}

// Page errors and browser alerts, as the user would have seen them; alerts
// are accepted so that the page goes on. `alerta` resolves at the first one.
export function vigilar(page) {
  const errores = [];
  const alertas = [];
  let alAlertar;
  const alerta = new Promise((ok) => {
    alAlertar = ok;
  });
  page.on('pageerror', (e) => errores.push(e.message));
  page.on('dialog', (d) => {
    alertas.push(d.message());
    d.accept();
    alAlertar();
  });
  return { errores, alertas, alerta };
}

// The page of a running program in a new tab, watched from before it loads
// (see vigilar): of the browser `nav` when given, else of a browser of its
// own, at the window size `ancho` × `alto` when given. Resolves to
// { nav, page, vistos }; whoever opened the browser closes it (nav.cerrar()).
export async function abrirPagina(servidor, { nav, ancho, alto } = {}) {
  const navegador = nav ?? (await abrirNavegador());
  const page = await navegador.contexto.newPage();
  if (ancho) await page.setViewportSize({ width: ancho, height: alto });
  const vistos = vigilar(page);
  await page.goto(servidor.url);
  return { nav: navegador, page, vistos };
}

// The selector's option labels, in order.
export function opciones(page, selector) {
  return page.locator(`${selector} option`).allTextContents();
}

// Waits for a condition of the test's own state (alerts, files) to hold.
export async function hasta(cond, ms = 30000) {
  const fin = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > fin) throw new Error('la condición no se cumplió a tiempo');
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

// Extraction mode: loads the folder the scripted dialog answers, processes it
// and waits for "Listo" and the first page's words on the preview. The status
// lines of an earlier batch are cleared first, so that only this one's count.
export async function procesarLote(page) {
  await page.locator('#modo').selectOption('extraer');
  await page.evaluate(() => {
    for (const id of ['zona-estado', 'proc-estado']) document.getElementById(id).textContent = '';
  });
  await page.getByRole('button', { name: 'Elegir carpeta' }).click();
  await page.waitForFunction(() => document.querySelector('#zona-estado').textContent.includes('✓'));
  await page.locator('#procesar').click();
  await page.waitForFunction(() => /^Listo/.test(document.querySelector('#proc-estado').textContent), null, {
    timeout: 120000,
  });
  await page.waitForFunction(
    () => document.querySelector('#vista-img').naturalWidth > 0 && document.querySelectorAll('#capa .palabra').length > 0,
  );
}

// A one-page PDF whose text layer holds `lineas` in Helvetica: a digital
// invoice drawn by the test itself.
export function pdfTexto(lineas) {
  const esc = (t) => t.replace(/[\\()]/g, (c) => `\\${c}`);
  const flujo = `BT /F1 14 Tf 60 780 Td 20 TL ${lineas.map((l) => `(${esc(l)}) '`).join(' ')} ET`;
  const objetos = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${flujo.length} >>\nstream\n${flujo}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
  ];
  let pdf = '%PDF-1.4\n';
  const pos = objetos.map((o, i) => {
    const p = pdf.length;
    pdf += `${i + 1} 0 obj\n${o}\nendobj\n`;
    return p;
  });
  const xref = pdf.length;
  pdf += `xref\n0 ${objetos.length + 1}\n0000000000 65535 f \n${pos.map((p) => `${String(p).padStart(10, '0')} 00000 n \n`).join('')}`;
  pdf += `trailer\n<< /Size ${objetos.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(pdf, 'latin1');
}

// The lines of an invoice of one issuer; without a base and VAT its total
// cannot be checked.
export const factura = (num, fecha, base, iva, total) => [
  'FERRETERIA LOPEZ S.L.   CIF: B12345674',
  'Calle Mayor 1, 47001 Valladolid',
  '',
  `Factura numero ${num}`,
  `Fecha de factura: ${fecha}`,
  '',
  'Tornillos y herramientas varias',
  '',
  ...(base ? [`Base imponible: ${base} EUR`, `IVA 21%: ${iva} EUR`] : []),
  `Total factura: ${total} EUR`,
];

const axe = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The serious and critical violations of WCAG 2.1 A and AA that axe-core finds
// on the page as it stands, one line each.
export async function infraccionesGraves(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axe });
  const r = await page.evaluate(() =>
    window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } }),
  );
  return r.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}
