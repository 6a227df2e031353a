// Reviewing invoices as a bookkeeper does: fields typed into from the keyboard,
// undone and redone, the verdict following the amounts, the words of a field
// outlined on the page, and corrections that outlive rotating, retrying,
// processing again, reloading the page and restarting the program.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { abrirPagina, arrancar, carpetaTemporal, infraccionesGraves, raiz } from './entorno.js';

let servidor;
let nav;
let entrada;
let otra; // a second batch, never corrected
let trabajo; // the work area, kept from one run of the program to the next
let page;
let vistos;

before(async () => {
  entrada = carpetaTemporal('lecturnia-revision-');
  for (const f of ['factura.pdf', 'recibo.pdf']) {
    fs.copyFileSync(path.join(raiz, 'tests/fixtures/sesion', f), path.join(entrada, f));
  }
  trabajo = carpetaTemporal('lecturnia-revision-trabajo-');
  servidor = await arrancar({ carpetas: [entrada], archivos: [], respuestas: [] }, { XDG_RUNTIME_DIR: trabajo });
  ({ nav, page, vistos } = await abrirPagina(servidor));
});

after(async () => {
  await nav?.cerrar();
  await servidor?.cerrar();
  for (const d of [entrada, otra, trabajo]) if (d) fs.rmSync(d, { recursive: true, force: true });
});

const campo = (nombre) => page.locator(`#panel-campos .campo-valor[data-campo="${nombre}"]`);
const veredicto = () => page.locator('#panel-campos .veredicto').textContent();
const hastaVeredicto = (t) =>
  page.waitForFunction((v) => document.querySelector('#panel-campos .veredicto')?.textContent === v, t);
const nombreVisto = () => page.locator('#vista-nombre').textContent();
// The batch folders in the work area.
const lotes = () =>
  fs
    .readdirSync(path.join(trabajo, 'lecturnia-trabajo'))
    .filter((n) => n.startsWith('p-'))
    .sort();

// Loads the folder the scripted dialog answers with and processes it.
async function procesarCarpeta(carpeta) {
  servidor.responder({ carpetas: [carpeta] });
  await page.getByRole('button', { name: 'Elegir carpeta' }).click();
  await page.waitForFunction((n) => document.querySelector('#zona-estado').textContent.includes(n), path.basename(carpeta));
  await page.locator('#procesar').click();
  await page.waitForFunction(() => /^Listo/.test(document.querySelector('#proc-estado').textContent), null, {
    timeout: 120000,
  });
  await esperarVista('factura.pdf');
}

// The resumed session is announced once the batch, its output folder and its
// profile are back, which may be after its first page is on screen.
async function recuperada(texto) {
  await page.waitForFunction((t) => document.querySelector('#proc-estado').textContent === t, texto);
}

async function esperarVista(nombre) {
  await page.waitForFunction(
    (n) =>
      document.querySelector('#vista-nombre').textContent === n &&
      document.querySelector('#vista-img').complete &&
      document.querySelector('#vista-img').naturalWidth > 0 &&
      document.querySelectorAll('#capa .palabra').length > 0,
    nombre,
  );
}

// Types a value into a field and accepts it with Enter.
async function escribir(nombre, valor) {
  await campo(nombre).fill(valor);
  await campo(nombre).press('Enter');
  await page.waitForFunction(
    ([n, v]) => [...document.querySelectorAll('.campo-valor')].find((i) => i.dataset.campo === n)?.defaultValue === v,
    [nombre, valor],
  );
}

async function valores(...nombres) {
  const r = {};
  for (const n of nombres) r[n] = await campo(n).inputValue();
  return r;
}

test('corregir desde el teclado: Intro, Esc, vaciar, deshacer y rehacer; el veredicto sigue a los importes', async () => {
  await page.locator('#modo').selectOption('extraer');
  await page.waitForFunction(() => document.querySelectorAll('#perfil option').length === 2);
  await page.locator('#perfil').selectOption('facturas');
  await page.getByRole('button', { name: 'Elegir carpeta' }).click();
  await page.waitForFunction(() => document.querySelector('#zona-estado').textContent.includes('✓'));
  await page.locator('#procesar').click();
  await page.waitForFunction(() => /^Listo/.test(document.querySelector('#proc-estado').textContent), null, {
    timeout: 120000,
  });
  await esperarVista('factura.pdf');

  // A total read without base or VAT: nothing to check yet, and the verdict is
  // a badge, neither a text box nor a target of the right-click menu.
  assert.equal(await campo('Total').inputValue(), '12,50');
  assert.equal(await veredicto(), 'Sin comprobar');
  assert.equal(await page.getByRole('group', { name: /^Comprobación: / }).locator('.veredicto').textContent(), 'Sin comprobar');
  assert.equal(await page.locator('#panel-campos input[data-campo="Comprobación"]').count(), 0);
  assert.match(await page.locator('.ayuda-revision').textContent(), /clic derecho en una palabra de la imagen/);
  // Doubt is told by a sign and a word, not by colour alone.
  const dudosos = page.locator('.campo.dudoso');
  assert.ok((await dudosos.count()) > 0);
  assert.deepEqual(
    new Set(await dudosos.locator('.marca-dudoso').allTextContents()),
    new Set(['⚠ dudoso, revisar']),
  );
  assert.equal(await dudosos.locator('.marca-dudoso').count(), await dudosos.count());
  // ... and is part of the field's accessible name.
  const nombres = await dudosos.locator('.campo-valor').evaluateAll((l) => l.map((i) => i.getAttribute('aria-label')));
  assert.ok(nombres.length && nombres.every((n) => /, dudoso, revisar$/.test(n)), nombres.join(' | '));

  // The words of the total are outlined on the page while its field has the focus.
  await campo('Total').focus();
  const marco = page.locator('.marco-campo');
  await marco.first().waitFor();
  const caja = await marco.first().boundingBox();
  const palabra = await page.locator('#capa .palabra', { hasText: '12,50' }).boundingBox();
  assert.ok(
    caja.x <= palabra.x && caja.y <= palabra.y && caja.x + caja.width >= palabra.x + palabra.width,
    `el marco ${JSON.stringify(caja)} no rodea «12,50» ${JSON.stringify(palabra)}`,
  );
  await campo('Total').blur();
  assert.equal(await marco.count(), 0);

  // Esc cancels what was typed; Enter accepts it.
  await escribir('Base imponible', '10,33');
  assert.equal(await veredicto(), 'Sin comprobar');
  await campo('IVA').fill('9,99');
  await campo('IVA').press('Escape');
  assert.equal(await campo('IVA').inputValue(), '');
  await escribir('IVA', '2,17');
  await hastaVeredicto('Cuadra');
  // The breakdown follows, as a row of its table.
  assert.deepEqual(await page.locator('.desglose tbody tr').first().locator('input').evaluateAll((l) => l.map((i) => i.value)), ['21', '10,33', '2,17', '']);
  assert.equal(await page.locator('.campo.corregido').count(), 2);
  assert.equal(await page.locator('.campo.corregido.dudoso').count(), 0);
  assert.equal(await page.locator('.campo.corregido .marca-corregido').first().textContent(), '✎ corregido');
  assert.deepEqual(await infraccionesGraves(page), []);

  // Amounts that do not add up, then undone and redone from the keyboard.
  await escribir('IVA', '3,00');
  await hastaVeredicto('No cuadra');
  assert.deepEqual(await infraccionesGraves(page), []);
  await page.keyboard.press('Control+z');
  await hastaVeredicto('Cuadra');
  assert.equal(await campo('IVA').inputValue(), '2,17');
  await page.keyboard.press('Control+Shift+z');
  await hastaVeredicto('No cuadra');
  await page.getByRole('button', { name: 'Deshacer', exact: true }).click();
  await hastaVeredicto('Cuadra');

  // "Vaciar" clears a field as a correction; undoing it brings the value back.
  await page.getByRole('button', { name: 'Vaciar Base imponible' }).click();
  await hastaVeredicto('Sin comprobar');
  assert.equal(await campo('Base imponible').inputValue(), '');
  await page.getByRole('button', { name: 'Deshacer', exact: true }).click();
  await hastaVeredicto('Cuadra');
  assert.deepEqual(await valores('Base imponible', 'IVA', 'Total'), {
    'Base imponible': '10,33',
    IVA: '2,17',
    Total: '12,50',
  });

  // The right-click menu offers every field but the verdict.
  const primera = page.locator('#capa .palabra').first();
  await primera.evaluate((el) => el.scrollIntoView({ block: 'center' }));
  const p = await primera.boundingBox();
  await page.mouse.click(p.x + p.width / 2, p.y + p.height / 2, { button: 'right' });
  await page.locator('.menu-asignar').waitFor();
  const etiquetas = await page.locator('.menu-asignar .entrada-menu').allTextContents();
  assert.ok(etiquetas.length > 0 && !etiquetas.some((t) => t.startsWith('Comprobación')), etiquetas.join(' | '));
  await page.keyboard.press('Escape');
  assert.deepEqual(vistos.errores, []);
  assert.deepEqual(vistos.alertas, []);
});

test('las correcciones sobreviven a girar, reintentar, procesar de nuevo y recargar la página', async () => {
  const conservadas = () =>
    page.waitForFunction(() => document.querySelector('#revision-estado').textContent === 'Se han conservado 2 correcciones tuyas.');
  for (const boton of ['#rotar-der', '#rotar-izq', '#vista-reintentar']) {
    await page.locator('#revision-estado').evaluate((e) => {
      e.textContent = '';
    });
    await page.locator(boton).click();
    await conservadas();
    // Turned on its side the page's total is not read; upright again it adds up.
    if (boton !== '#rotar-der') await hastaVeredicto('Cuadra');
    assert.deepEqual(await valores('Base imponible', 'IVA'), { 'Base imponible': '10,33', IVA: '2,17' });
  }
  // "Reintentar" says what it did; what was said of one document goes when another is shown.
  assert.equal(await page.locator('#proc-estado').textContent(), 'Leído de nuevo: «factura.pdf».');
  await page.locator('#vista-sig').click();
  await esperarVista('recibo.pdf');
  assert.deepEqual(await page.locator('#proc-estado, #revision-estado').allTextContents(), ['', '']);
  await page.locator('#vista-ant').click();
  await esperarVista('factura.pdf');

  // Processing the batch again asks first; declining leaves everything as it was.
  await page.locator('#procesar').click();
  const pregunta = page.locator('.modal', { hasText: 'Procesar de nuevo' });
  await pregunta.waitFor();
  assert.match(await pregunta.textContent(), /2 correcciones tuyas/);
  await pregunta.getByRole('button', { name: 'Cancelar' }).click();
  assert.equal(await pregunta.count(), 0);
  await page.locator('#procesar').click();
  await pregunta.getByRole('button', { name: 'Procesar de nuevo' }).click();
  await page.waitForFunction(() => /^Listo/.test(document.querySelector('#proc-estado').textContent), null, {
    timeout: 120000,
  });
  await esperarVista('factura.pdf');
  await conservadas();
  await hastaVeredicto('Cuadra');

  // The page reloaded comes back to the document shown, corrections and all.
  await page.locator('#vista-sig').click();
  await esperarVista('recibo.pdf');
  await page.reload();
  await esperarVista('recibo.pdf');
  await recuperada('Sesión de revisión recuperada: 2 documento(s), 2 corrección(es).');
  // The batch list comes back with it.
  assert.deepEqual(await page.locator('#bloque-lista tbody td.c-nombre').allTextContents(), ['factura.pdf', 'recibo.pdf']);
  await page.locator('#vista-ant').click();
  await esperarVista('factura.pdf');
  await hastaVeredicto('Cuadra');
  assert.deepEqual(await valores('Base imponible', 'IVA'), { 'Base imponible': '10,33', IVA: '2,17' });
  assert.deepEqual(vistos.errores, []);
});

test('la sesión de revisión sobrevive a cerrar y volver a abrir el programa', async () => {
  await servidor.cerrar();
  servidor = await arrancar({ carpetas: [entrada], archivos: [], respuestas: [] }, { XDG_RUNTIME_DIR: trabajo });
  await page.goto(servidor.url);
  await esperarVista('factura.pdf');
  assert.equal(await nombreVisto(), 'factura.pdf');
  await hastaVeredicto('Cuadra');
  assert.deepEqual(await valores('Base imponible', 'IVA', 'Total'), {
    'Base imponible': '10,33',
    IVA: '2,17',
    Total: '12,50',
  });
  assert.equal(await page.locator('.campo.corregido').count(), 2);
  // Processing it again reads it as an invoice, as before.
  await page.waitForFunction(() => document.querySelector('#perfil').value === 'facturas');
  assert.equal(await page.locator('#bloque-aeat').isVisible(), true);
  assert.deepEqual(vistos.errores, []);
});

test('un lote sin correcciones también sobrevive a cerrar el programa, hasta que otro lo reemplaza', async () => {
  const corregido = lotes();
  assert.equal(corregido.length, 1);
  otra = carpetaTemporal('lecturnia-revision-otra-');
  for (const f of ['factura.pdf', 'recibo.pdf']) {
    fs.copyFileSync(path.join(raiz, 'tests/fixtures/sesion', f), path.join(otra, f));
  }
  await procesarCarpeta(otra);
  await page.locator('#vista-sig').click();
  await esperarVista('recibo.pdf');
  const leidos = () => page.locator('#panel-campos .campo-valor').evaluateAll((l) => l.map((i) => [i.dataset.campo, i.value]));
  const antes = await leidos();
  const veredictoAntes = await veredicto();
  assert.ok(antes.length > 0);
  assert.equal(lotes().length, 2);

  await servidor.cerrar();
  servidor = await arrancar({ carpetas: [], archivos: [], respuestas: [] }, { XDG_RUNTIME_DIR: trabajo });
  await page.goto(servidor.url);
  await esperarVista('recibo.pdf');
  await recuperada('Sesión de revisión recuperada: 2 documento(s), 0 corrección(es).');
  assert.deepEqual(await page.locator('#bloque-lista tbody td.c-nombre').allTextContents(), ['factura.pdf', 'recibo.pdf']);
  assert.deepEqual(await leidos(), antes);
  assert.equal(await veredicto(), veredictoAntes);
  assert.equal(await page.locator('.campo.corregido').count(), 0);
  assert.equal(lotes().length, 2);

  // Another batch becomes the session: the one without corrections goes, the
  // one with them comes back as the user left it.
  await procesarCarpeta(entrada);
  await hastaVeredicto('Cuadra');
  assert.deepEqual(await valores('Base imponible', 'IVA'), { 'Base imponible': '10,33', IVA: '2,17' });
  assert.deepEqual(lotes(), corregido);
  assert.deepEqual(vistos.errores, []);
  assert.deepEqual(vistos.alertas, []);
});
