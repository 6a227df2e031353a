// The invoices profile: one scanned invoice read and the AEAT received-invoices
// book written from it, as the user sees it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { abrirNavegador, abrirPagina, arrancar, capturaCompleta, carpetaTemporal, hasta, raiz } from './entorno.js';

let servidor;
let nav;
let entrada;
let destino;

before(async () => {
  entrada = carpetaTemporal('lecturnia-factura-');
  fs.copyFileSync(path.join(raiz, 'muestras/escaneo.png'), path.join(entrada, 'escaneo.png'));
  destino = carpetaTemporal('lecturnia-libro-');
  servidor = await arrancar({ carpetas: [], archivos: [path.join(entrada, 'escaneo.png')], respuestas: [] });
  nav = await abrirNavegador();
});

after(async () => {
  await nav?.cerrar();
  await servidor?.cerrar();
  for (const d of [entrada, destino]) if (d) fs.rmSync(d, { recursive: true, force: true });
});

test('perfil de facturas: una factura leída y el libro AEAT generado', async () => {
  const { page, vistos } = await abrirPagina(servidor, { nav });
  await page.locator('#modo').selectOption('extraer');
  await page.waitForFunction(() => document.querySelectorAll('#perfil option').length === 2);

  // Custom fields defined before are neither shown nor sent with invoices.
  await page.getByLabel('Reconocimiento por campos personalizados').check();
  await page.getByRole('button', { name: '+ añadir campo en blanco' }).click();
  await page.locator('#perfil').selectOption('facturas');
  await page.locator('#bloque-aeat').waitFor();
  assert.equal(await page.locator('#personalizados-etiqueta').isVisible(), false);
  assert.equal(await page.locator('#campos-controles').isVisible(), false);
  assert.equal(await page.locator('#bloque-aeat').isVisible(), true);
  assert.equal(await page.locator('#aeat-ejercicio').inputValue(), String(new Date().getFullYear()));
  assert.equal(await page.locator('#aeat-tipo').inputValue(), 'R');

  await page.getByRole('button', { name: 'Elegir archivo' }).click();
  await page.waitForFunction(() => document.querySelector('#zona-estado').textContent.includes('✓'));
  assert.equal((await page.locator('#zona-estado').innerText()).trim(), '✓ Archivo cargado: escaneo.png');

  await page.locator('#procesar').click();
  await page.waitForFunction(() => /^(Listo|Cancelado)/.test(document.querySelector('#proc-estado').textContent), null, {
    timeout: 150000,
  });
  assert.match(await page.locator('#proc-estado').textContent(), /^Listo: 1 documento\(s\) procesado\(s\) — /);
  const panel = await page.locator('#panel-campos').innerText();
  for (const c of ['Total:', 'IVA:', 'Base imponible:']) assert.ok(panel.includes(c), `falta ${c} en ${panel}`);
  // The preview shows the scanned page with its words over it.
  await page.waitForFunction(
    () => document.querySelector('#vista-img').naturalWidth > 0 && document.querySelectorAll('#capa .palabra').length > 0,
  );
  await capturaCompleta(page, 'facturas-vista.png');

  // The owner's NIF is checked on the page, before any folder is asked for;
  // the letter in place of the control digit is the usual slip.
  const preguntas = servidor.dialogos().length;
  for (const [nif, dicho] of [
    ['B1234567X', 'El NIF del titular no es válido: B1234567X. Revisa sus letras y cifras.'],
    ['12345678A', 'El NIF del titular no es válido: 12345678A. Revisa sus letras y cifras.'],
    ['', 'Escribe el NIF del titular.'],
  ]) {
    await page.locator('#aeat-nif').fill(nif);
    await page.getByRole('button', { name: 'Generar libro AEAT' }).click();
    assert.equal(await page.locator('#aeat-estado').textContent(), dicho);
    assert.equal(await page.locator('#aeat-nif').getAttribute('aria-invalid'), 'true');
  }
  assert.equal(servidor.dialogos().length, preguntas);

  // An empty year is sent as 0 and refused by the back end.
  servidor.responder({ carpetas: [destino] });
  await page.locator('#aeat-ejercicio').fill('');
  await page.locator('#aeat-nif').fill(' B12345674 ');
  await page.locator('#aeat-nombre').fill('Ferretería Ejemplo SL');
  await page.locator('#aeat-tipo').selectOption('G');
  await page.getByRole('button', { name: 'Generar libro AEAT' }).click();
  await hasta(() => vistos.alertas.length === 1);
  assert.deepEqual(vistos.alertas, ['Error al generar el libro: ejercicio no valido: 0']);
  assert.equal(await page.locator('#aeat-estado').textContent(), '');

  // A valid year writes the book; the status names it and counts what to review.
  servidor.responder({ carpetas: [destino] });
  await page.locator('#aeat-ejercicio').fill('2024');
  await page.getByRole('button', { name: 'Generar libro AEAT' }).click();
  await page.waitForFunction(() => /^(Listo|Cancelado)/.test(document.querySelector('#aeat-estado').textContent));
  const estado = await page.locator('#aeat-estado').textContent();
  const m = estado.match(/^Listo: (.+?\.xlsx)( — (\d+) cosa\(s\) a revisar \(ver libro-aeat-revisar\.csv\))?$/);
  assert.ok(m, `estado inesperado: ${estado}`);
  // Written in the output folder shown, without asking for it again.
  const salida = await page.locator('#salida').inputValue();
  assert.ok(m[1].startsWith(salida), `${m[1]} fuera de ${salida}`);
  assert.ok(fs.statSync(m[1]).size > 0);
  if (m[3]) assert.ok(fs.existsSync(path.join(path.dirname(m[1]), 'libro-aeat-revisar.csv')));
  // What to review is listed on the page too, one item per entry, each with
  // a link that opens its document.
  assert.equal(await page.locator('#aeat-revisar li').count(), Number(m[3] || 0));
  assert.equal(await page.locator('#aeat-revisar').isVisible(), Boolean(m[3]));
  if (m[3]) {
    assert.equal(await page.locator('#aeat-revisar li .enlace').first().textContent(), 'escaneo.png');
    await page.locator('#aeat-revisar li .enlace').first().click();
    assert.equal(await page.locator('#vista-nombre').textContent(), 'escaneo.png');
  }
  await capturaCompleta(page, 'facturas-libro.png');

  assert.deepEqual(vistos.errores, []);
  assert.equal(vistos.alertas.length, 1);
});
