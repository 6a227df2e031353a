// The page checked by axe-core in its main states (conversion, extraction
// after processing with the review on screen, a dialog open): no serious or
// critical violation of WCAG 2.1 A and AA.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { abrirPagina, arrancar, carpetaTemporal, infraccionesGraves, procesarLote, raiz } from './entorno.js';

let servidor;
let nav;
let entrada;
let page;
let vistos;

before(async () => {
  entrada = carpetaTemporal('lecturnia-a11y-');
  fs.copyFileSync(path.join(raiz, 'tests/fixtures/sesion/factura.pdf'), path.join(entrada, 'factura.pdf'));
  servidor = await arrancar({ carpetas: [entrada], archivos: [], respuestas: [] });
  ({ nav, page, vistos } = await abrirPagina(servidor));
});

after(async () => {
  await nav?.cerrar();
  await servidor?.cerrar();
  if (entrada) fs.rmSync(entrada, { recursive: true, force: true });
});

test('la página en español, sin infracciones graves en conversión', async () => {
  assert.equal(await page.getAttribute('html', 'lang'), 'es');
  await page.locator('#modo').selectOption('convertir');
  assert.deepEqual(await infraccionesGraves(page), []);
});

test('sin infracciones graves en la revisión de un lote procesado', async () => {
  await procesarLote(page);
  // Progress is a named progress bar, and what the run says is announced.
  const barra = page.locator('#proc-barra');
  assert.equal(await barra.getAttribute('role'), 'progressbar');
  assert.ok(await barra.getAttribute('aria-label'));
  assert.equal(await barra.getAttribute('aria-valuenow'), '100');
  assert.equal(await page.locator('#proc-estado').getAttribute('role'), 'status');
  assert.deepEqual(await infraccionesGraves(page), []);
  assert.deepEqual(vistos.errores, []);
});

test('lo que oye un lector de pantalla: un h1, la página con texto alternativo, solo la palabra enfocada, marcas de 12 px', async () => {
  assert.deepEqual(await page.locator('h1').allTextContents(), ['Lecturnia']);
  assert.equal(await page.locator('#vista-img').getAttribute('alt'), 'Página 1 de factura.pdf');
  // The word layer is silent but for the word the keyboard is on.
  const palabras = page.locator('#capa .palabra');
  assert.ok((await palabras.count()) > 5);
  assert.equal(await page.locator('#capa .palabra:not([aria-hidden="true"])').count(), 0);
  await page.locator('#capa').focus();
  await page.keyboard.press('ArrowRight');
  const oida = page.locator('#capa .palabra:not([aria-hidden="true"])');
  assert.equal(await oida.count(), 1);
  assert.equal(await page.locator('#capa').getAttribute('aria-activedescendant'), await oida.getAttribute('id'));
  assert.equal(await oida.getAttribute('id'), 'palabra-1');
  // Small markers stay readable.
  const tamanos = await page
    .locator('.etiqueta, .motivo, .origen, .marca-dudoso, .marca-corregido, .nota, .veredicto-detalle, .desglose-espera, .lista th button')
    .evaluateAll((l) => l.filter((e) => e.offsetWidth).map((e) => [e.className, parseFloat(getComputedStyle(e).fontSize)]));
  assert.ok(tamanos.length > 0);
  assert.deepEqual(tamanos.filter(([, t]) => t < 12), []);
  assert.deepEqual(await infraccionesGraves(page), []);
  assert.deepEqual(vistos.errores, []);
});

test('un diálogo es modal, tiene nombre y guarda el foco', async () => {
  await page.getByRole('button', { name: /ayuda/i }).click();
  await page.getByText('Privacidad').click();
  const dialogo = page.getByRole('dialog');
  await dialogo.waitFor();
  assert.equal(await dialogo.getAttribute('aria-modal'), 'true');
  assert.ok(await dialogo.getAttribute('aria-labelledby'));
  // Tabbing many times never leaves the dialog.
  for (let i = 0; i < 12; i++) await page.keyboard.press('Tab');
  assert.ok(await dialogo.evaluate((d) => d.contains(document.activeElement)));
  assert.deepEqual(await infraccionesGraves(page), []);
  await page.keyboard.press('Escape');
  await dialogo.waitFor({ state: 'hidden' });
});
