// A typed field of the user's own refuses a value not of its type, whether
// brought from the page's words or typed into the panel: the user reads why,
// the field keeps its value and the words stay selected for another try.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { abrirPagina, arrancar, carpetaTemporal, hasta, pdfTexto, procesarLote } from './entorno.js';

let servidor;
let nav;
let entrada;
let page;
let vistos;

before(async () => {
  entrada = carpetaTemporal('lecturnia-tipado-');
  fs.writeFileSync(path.join(entrada, 'ticket.pdf'), pdfTexto(['COMPRA EN TIENDA', '', 'Total: 12,50 EUR']));
  servidor = await arrancar({ carpetas: [entrada], archivos: [], respuestas: [] });
  ({ nav, page, vistos } = await abrirPagina(servidor));
});

after(async () => {
  await nav?.cerrar();
  await servidor?.cerrar();
  if (entrada) {
    fs.rmSync(entrada, { recursive: true, force: true });
    fs.rmSync(path.join(path.dirname(entrada), `OCR_${path.basename(entrada)}`), { recursive: true, force: true });
  }
});

const total = () => page.locator('#panel-campos .campo-valor[data-campo="Total"]');
const seleccion = () => page.evaluate(() => window.getSelection().toString().trim());
const rechazo = '«COMPRA» no es un importe válido para «Total».';

test('un campo de importe rechaza «COMPRA» y se queda como estaba', async () => {
  await page.locator('#modo').selectOption('extraer');
  await page.getByLabel('Reconocimiento por campos personalizados').check();
  await page.getByRole('button', { name: '+ añadir campo en blanco' }).click();
  const fila = page.locator('#lista-campos .fila-campo').first();
  await fila.locator('.c-nombre').fill('Total');
  await fila.locator('.c-clave').fill('Total');
  await fila.locator('.c-tipo').selectOption('monto');
  await procesarLote(page);
  assert.equal(await total().inputValue(), '12,50');

  // The word selected on the page and brought to the amount field.
  const palabra = page.locator('#capa .palabra', { hasText: /^COMPRA$/ });
  await palabra.evaluate((el) => {
    const r = document.createRange();
    r.selectNodeContents(el);
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(r);
  });
  await palabra.click({ button: 'right' });
  const menu = page.locator('.menu-asignar');
  assert.equal(await menu.locator('.menu-texto').inputValue(), 'COMPRA');
  await menu.getByRole('button', { name: /^Total/ }).click();
  await hasta(() => vistos.alertas.length === 1);
  assert.deepEqual(vistos.alertas.splice(0), [`No se pudo añadir: ${rechazo}`]);
  assert.equal(await total().inputValue(), '12,50');
  assert.equal(await seleccion(), 'COMPRA');

  // Typed into the panel: the same refusal, and the value read stays in the batch.
  await total().fill('COMPRA');
  await total().press('Enter');
  await hasta(() => vistos.alertas.length === 1);
  assert.deepEqual(vistos.alertas.splice(0), [`No se pudo corregir: ${rechazo}`]);
  // What was typed stays in the box to be mended, and leaving the box does not
  // ask again; the batch keeps the value read.
  assert.equal(await total().inputValue(), 'COMPRA');
  await total().press('Tab');

  // From the keyboard: the word brought into the field is refused, and not said to be there.
  await total().press('Escape');
  await total().press('Alt+P');
  for (const tecla of ['Home', 'ArrowRight', 'ArrowRight']) await page.keyboard.press(tecla);
  assert.equal(await page.locator('#capa .palabra-foco').textContent(), 'TIENDA');
  await page.keyboard.press('Enter');
  await hasta(() => vistos.alertas.length === 1);
  assert.deepEqual(vistos.alertas.splice(0), ['No se pudo corregir: «TIENDA» no es un importe válido para «Total».']);
  assert.equal(await page.locator('#revision-estado').textContent(), '');
  assert.equal(await total().inputValue(), '12,50');
  const [doc] = (await servidor.llamar('SesionActual')).documentos;
  assert.equal(doc.campos.find((c) => c.nombre === 'Total').valor, '12,50');
  assert.deepEqual(vistos.alertas, []);
  assert.deepEqual(vistos.errores, []);
});
