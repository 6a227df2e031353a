// The review of a batch of invoices: the list beside the page (status, date,
// total, filter, sorting, totals), keyboard-only review, the progress line,
// and the layout that fits a small window.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { abrirPagina, arrancar, carpetaTemporal, factura, hasta, pdfTexto, raiz, rutaCaptura } from './entorno.js';

let servidor;
let nav;
let entrada;
let page;
let vistos;
let progresos;

before(async () => {
  entrada = carpetaTemporal('lecturnia-lista-');
  fs.writeFileSync(path.join(entrada, 'alfa.pdf'), pdfTexto(factura('A-101', '14/01/2026', '1.000,00', '210,00', '1.210,00')));
  fs.writeFileSync(path.join(entrada, 'beta.pdf'), pdfTexto(factura('B-202', '03/02/2026', '100,00', '21,00', '121,00')));
  fs.writeFileSync(path.join(entrada, 'gamma.pdf'), pdfTexto(factura('C-303', '20/12/2025', '', '', '50,00')));
  fs.copyFileSync(path.join(raiz, 'tests/fixtures/sesion/roto.pdf'), path.join(entrada, 'roto.pdf'));
  servidor = await arrancar({ carpetas: [entrada], archivos: [], respuestas: [] });
  ({ nav, page, vistos } = await abrirPagina(servidor, { ancho: 1100, alto: 700 }));
  await procesar();
});

after(async () => {
  await nav?.cerrar();
  await servidor?.cerrar();
  if (entrada) fs.rmSync(entrada, { recursive: true, force: true });
});

// Invoices profile over the folder, every progress line kept as it was shown.
async function procesar() {
  await page.locator('#modo').selectOption('extraer');
  await page.waitForFunction(() => document.querySelectorAll('#perfil option').length === 2);
  await page.locator('#perfil').selectOption('facturas');
  await page.getByRole('button', { name: 'Elegir carpeta' }).click();
  await page.waitForFunction(() => document.querySelector('#zona-estado').textContent.includes('✓'));
  await page.evaluate(() => {
    window.progresos = [];
    const texto = document.querySelector('#proc-barra .progreso-texto');
    new MutationObserver(() => window.progresos.push(texto.textContent)).observe(texto, { childList: true, characterData: true, subtree: true });
  });
  await page.locator('#procesar').click();
  await page.waitForFunction(() => /^Listo/.test(document.querySelector('#proc-estado').textContent), null, { timeout: 120000 });
  await page.waitForFunction(() => document.querySelector('#vista-img').naturalWidth > 0 && document.querySelectorAll('#capa .palabra').length > 0);
  progresos = await page.evaluate(() => window.progresos);
}

const celdas = (col) => page.locator(`#bloque-lista tbody td.c-${col}`).allTextContents();
const nombres = () => celdas('nombre');
const estados = () => page.locator('#bloque-lista tbody td.c-estado .etiqueta').allTextContents();
const posicion = () => page.locator('#lista-posicion').textContent();
const totales = () => page.locator('#lista-totales').innerText();
const nombreVisto = () => page.locator('#vista-nombre').textContent();
const ordenar = (titulo) => page.locator('#bloque-lista th button', { hasText: titulo }).click();
const verVista = (nombre) =>
  page.waitForFunction(
    (n) => document.querySelector('#vista-nombre').textContent === n && document.querySelector('#vista-area').getAttribute('aria-busy') === 'false',
    nombre,
  );

test('el progreso cuenta documentos y páginas, el tiempo pasado y lo que queda', () => {
  // The total of pages comes from a count that runs beside the batch: a run
  // this short may end before it arrives. The broken PDF has no page to read.
  const t = JSON.stringify(progresos);
  assert.ok(progresos.some((p) => /^4 \/ 4 documentos · 3( \/ 3)? páginas · \d+:\d\d transcurrido — \w+\.pdf$/.test(p)), t);
  assert.ok(progresos.some((p) => /^[0-3] \/ 4 documentos · \d( \/ 3)? páginas · \d+:\d\d transcurrido · (quedan unos \d+:\d\d|calculando lo que falta…)/.test(p)), t);
});

test('la lista: emisor, NIF, fecha, total y estado con su motivo; orden y totales', async () => {
  assert.deepEqual(await nombres(), ['alfa.pdf', 'beta.pdf', 'gamma.pdf', 'roto.pdf']);
  assert.deepEqual(await estados(), ['correcta', 'correcta', 'a revisar', 'error']);
  // The reason is beside the state: what is missing for gamma, the error for roto.
  const motivos = await page.locator('#bloque-lista tbody td.c-estado').evaluateAll((tds) => tds.map((td) => td.querySelector('.motivo')?.textContent || ''));
  assert.equal(motivos[0], '');
  assert.ok(motivos[2] && motivos[3], JSON.stringify(motivos));
  assert.deepEqual(await celdas('nif'), ['B12345674', 'B12345674', 'B12345674', '']);
  assert.match((await celdas('emisor'))[0], /FERRETERIA LOPEZ/);
  assert.deepEqual(await celdas('fecha'), ['14/01/2026', '03/02/2026', '20/12/2025', '']);
  assert.deepEqual(await celdas('total'), ['1.210,00', '121,00', '50,00', '']);
  assert.equal(await posicion(), '1 de 4 · 2 a revisar');
  assert.equal(await totales(), 'Suma de 4 fila(s): Base: 1.100,00 · IVA: 231,00 · Total: 1.381,00');

  // Sorting by total, then the other way; a row without a total stays last.
  await ordenar('Total');
  assert.deepEqual(await nombres(), ['gamma.pdf', 'beta.pdf', 'alfa.pdf', 'roto.pdf']);
  assert.equal(await page.locator('#bloque-lista th', { hasText: 'Total' }).getAttribute('aria-sort'), 'ascending');
  await ordenar('Total');
  assert.deepEqual(await nombres(), ['alfa.pdf', 'beta.pdf', 'gamma.pdf', 'roto.pdf']);
  // Dates sort as dates, not as text: December 2025 comes first.
  await ordenar('Fecha');
  assert.deepEqual(await nombres(), ['gamma.pdf', 'alfa.pdf', 'beta.pdf', 'roto.pdf']);
  // The header buttons work from the keyboard too.
  await page.locator('#bloque-lista th button', { hasText: 'Documento' }).focus();
  await page.keyboard.press('Enter');
  assert.deepEqual(await nombres(), ['alfa.pdf', 'beta.pdf', 'gamma.pdf', 'roto.pdf']);

  // A click on a row shows that document; while its page loads, the image
  // is not drawn (no broken-image sign) and the preview says it is loading.
  const alPulsar = await page.evaluate(() => {
    [...document.querySelectorAll('#bloque-lista tbody tr')].find((tr) => tr.textContent.includes('gamma.pdf')).click();
    const img = document.querySelector('#vista-img');
    return [getComputedStyle(img).visibility, document.querySelector('#vista-area').getAttribute('aria-busy'), document.querySelector('#vista-cargando').hidden];
  });
  assert.deepEqual(alPulsar, ['hidden', 'true', false]);
  await verVista('gamma.pdf');
  assert.equal(await page.locator('#vista-img').evaluate((img) => getComputedStyle(img).visibility), 'visible');
  assert.equal(await page.locator('#vista-cargando').isHidden(), true);
  assert.equal(await page.locator('#bloque-lista tr.actual td.c-nombre').textContent(), 'gamma.pdf');
  assert.equal(await posicion(), '3 de 4 · 2 a revisar');
  assert.deepEqual(vistos.errores, []);
  assert.deepEqual(vistos.alertas, []);
});

test('buscar y filtrar por periodo, proveedor y estado', async () => {
  const casos = [
    // [what is set, the rows shown]
    [{ buscar: 'b-202' }, ['beta.pdf']],
    [{ buscar: '1.210' }, ['alfa.pdf']],
    [{ buscar: 'ferreteria' }, ['alfa.pdf', 'beta.pdf', 'gamma.pdf']],
    [{ periodo: '2025' }, ['gamma.pdf']],
    [{ periodo: '2026-1T' }, ['alfa.pdf', 'beta.pdf']],
    [{ periodo: '2026-1T', buscar: 'alfa' }, ['alfa.pdf']],
    [{ proveedor: 'B12345674' }, ['alfa.pdf', 'beta.pdf', 'gamma.pdf']],
    [{ estado: 'pendiente' }, ['gamma.pdf', 'roto.pdf']],
    [{ estado: 'correcta' }, ['alfa.pdf', 'beta.pdf']],
    [{ estado: 'error' }, ['roto.pdf']],
  ];
  for (const [filtros, esperadas] of casos) {
    await page.locator('#lista-buscar').fill(filtros.buscar || '');
    for (const k of ['periodo', 'proveedor', 'estado']) await page.locator(`#lista-${k}`).selectOption(filtros[k] || '');
    assert.deepEqual(await nombres(), esperadas, JSON.stringify(filtros));
  }
  // The options come from the batch; the totals and the count follow the rows shown.
  assert.deepEqual(await page.locator('#lista-periodo option').allTextContents(), ['Todos los periodos', 'Año 2026', '1T 2026', 'Año 2025', '4T 2025']);
  await page.locator('#lista-estado').selectOption('pendiente');
  assert.equal(await totales(), 'Suma de 2 fila(s): Base: 0,00 · IVA: 0,00 · Total: 50,00');
  assert.equal(await posicion(), '3 de 4 · 2 a revisar · 2 mostrado(s)');
  await page.locator('#lista-estado').selectOption('');
  assert.deepEqual(await nombres(), ['alfa.pdf', 'beta.pdf', 'gamma.pdf', 'roto.pdf']);
  assert.deepEqual(vistos.errores, []);
});

// Presses Tab (or Shift+Tab) until the focus is on what `sel` selects.
async function tabularHasta(sel, atras = false) {
  for (let i = 0; i < 80; i++) {
    if (await page.evaluate((s) => document.activeElement?.matches(s), sel)) return;
    await page.keyboard.press(atras ? 'Shift+Tab' : 'Tab');
  }
  throw new Error(`el tabulador no llega a ${sel}`);
}

const enfocado = () => page.evaluate(() => document.activeElement.textContent);

test('revisión solo con el teclado: filas, siguiente y anterior, marcar y pasar al siguiente por revisar', async () => {
  await page.locator('#bloque-lista tbody tr', { hasText: 'alfa.pdf' }).click();
  await verVista('alfa.pdf');
  await page.locator('#lista-buscar').focus();
  // The rows: one stop of the tab order, then the arrow keys.
  await tabularHasta('#bloque-lista tbody tr');
  assert.match(await enfocado(), /^alfa\.pdf/);
  for (const [tecla, nombre] of [
    ['ArrowDown', 'beta.pdf'],
    ['End', 'roto.pdf'],
    ['Home', 'alfa.pdf'],
    ['PageDown', 'beta.pdf'],
    ['Alt+ArrowRight', 'gamma.pdf'],
    ['Alt+ArrowLeft', 'beta.pdf'],
  ]) {
    await page.keyboard.press(tecla);
    assert.equal(await nombreVisto(), nombre, tecla);
  }
  // Marking moves on to the next document still to review; the row says
  // "revisada", never "a revisar" beside a mark.
  await page.keyboard.press('Alt+ArrowRight');
  await page.keyboard.press('Alt+r');
  assert.equal(await nombreVisto(), 'roto.pdf');
  assert.equal(await page.locator('#bloque-lista tr', { hasText: 'gamma.pdf' }).locator('.etiqueta').textContent(), 'revisada');
  assert.doesNotMatch(await page.locator('#bloque-lista tbody').innerText(), /a revisar.*revisad/);
  assert.equal(await posicion(), '4 de 4 · 1 a revisar');
  // Marking the last one left stays on it; pressing again takes the mark away.
  await page.keyboard.press('Alt+r');
  assert.equal(await nombreVisto(), 'roto.pdf');
  assert.equal(await posicion(), '4 de 4 · 0 a revisar');
  // A document that could not be read says why, marked or not.
  assert.match(await page.locator('#bloque-lista tr.actual').innerText(), /revisada\s+\S/);
  await page.keyboard.press('Alt+r');
  assert.equal(await posicion(), '4 de 4 · 1 a revisar');
  assert.equal(await page.locator('#bloque-lista tr.actual .etiqueta').textContent(), 'error');
  await page.keyboard.press('PageUp');
  assert.equal(await nombreVisto(), 'gamma.pdf');
  await page.keyboard.press('Alt+r');
  assert.equal(await posicion(), '3 de 4 · 2 a revisar');
  assert.match(await page.locator('#lista-ayuda').textContent(), /Alt\+R marcar como revisado y pasar al siguiente/);
  assert.deepEqual(vistos.errores, []);
});

test('la marca de revisado se guarda con la sesión y sobrevive a recargar la página', async () => {
  await page.locator('#bloque-lista tbody tr', { hasText: 'gamma.pdf' }).click();
  await verVista('gamma.pdf');
  const marcado = async () => (await servidor.llamar('SesionActual')).documentos.find((d) => d.nombreBase === 'gamma.pdf').revisado === true;
  await page.keyboard.press('Alt+r');
  // Every mark made so far has reached the back end: the list is no longer busy.
  await page.waitForFunction(() => document.querySelector('#lista-tabla').getAttribute('aria-busy') === 'false');
  assert.ok(await marcado());
  // The review moved on to roto; the back end is told of it apart from the mark.
  await hasta(async () => (await servidor.llamar('SesionActual')).actual === 3);
  // Kept by the back end, not by the browser's storage.
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await page.waitForFunction(() => document.querySelector('#lista-posicion').textContent !== '');
  assert.equal(await page.locator('#bloque-lista tr', { hasText: 'gamma.pdf' }).locator('.etiqueta').textContent(), 'revisada');
  assert.equal(await posicion(), '4 de 4 · 1 a revisar');
  // Taken away, and so it stays.
  await page.locator('#bloque-lista tbody tr', { hasText: 'gamma.pdf' }).click();
  await verVista('gamma.pdf');
  await page.keyboard.press('Alt+r');
  assert.equal(await posicion(), '3 de 4 · 2 a revisar');
  await hasta(async () => !(await marcado()));
  assert.deepEqual(vistos.errores, []);
  assert.deepEqual(vistos.alertas, []);
});

test('tres documentos revisados solo con el teclado, con el desglose corregido y una palabra llevada a un campo', async () => {
  await page.locator('#bloque-lista tbody tr', { hasText: 'alfa.pdf' }).click();
  await verVista('alfa.pdf');
  await page.locator('#lista-buscar').focus();
  await tabularHasta('#bloque-lista tbody tr');
  // alfa is right as read: marked, the review goes on to gamma.
  await page.keyboard.press('Alt+r');
  await verVista('gamma.pdf');

  // gamma: a total without base or VAT. The breakdown is a table of rows.
  const veredicto = () => page.locator('#panel-campos .veredicto').textContent();
  assert.equal(await veredicto(), 'Sin comprobar');
  await tabularHasta('#desglose-anadir');
  assert.match(await page.locator('#desglose-espera').textContent(), /Una fila por tipo de IVA/);
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('.desglose .d-tipo').inputValue(), '21');
  await page.keyboard.type('41,32');
  await page.keyboard.press('Tab');
  await page.keyboard.type('8,68');
  // What the rows add up to is said while typing, before anything is applied.
  assert.match(await page.locator('#desglose-espera').textContent(), /= 50,00; la factura dice 50,00: cuadra/);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#panel-campos .veredicto')?.textContent === 'Cuadra');
  // ... and is announced.
  await page.waitForFunction(() => /Comprobación: Cuadra/.test(document.querySelector('#revision-anuncio').textContent));
  const fila = page.locator('.desglose tbody tr');
  assert.equal(await fila.count(), 1);
  assert.deepEqual(await fila.locator('input').evaluateAll((l) => l.map((i) => i.value)), ['21', '41,32', '8,68', '']);
  // The state in the list follows the back end's at once, without a reload.
  const enSesion = (await servidor.llamar('SesionActual')).documentos.find((d) => d.nombreBase === 'gamma.pdf');
  const esperado = enSesion.estadoRevision ?? { correcto: 'correcta', revisar: 'a revisar' }[enSesion.estado];
  assert.equal(await page.locator('#bloque-lista tr.actual .etiqueta').textContent(), esperado);

  // A word of the page into a field: Alt+P from the field to the page's words,
  // arrows to the word, Enter; the field has the focus again.
  await tabularHasta('.campo-valor[data-campo="Vencimiento"]');
  await page.keyboard.press('Alt+p');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'capa');
  assert.equal(await page.locator('#capa .palabra:not([aria-hidden])').count(), 1);
  for (let i = 0; i < 60 && (await page.locator('#capa .palabra-foco').textContent()) !== '20/12/2025'; i++) {
    await page.keyboard.press('ArrowRight');
  }
  assert.equal(await page.locator('#capa .palabra-foco').textContent(), '20/12/2025');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('.campo-valor[data-campo="Vencimiento"]')?.value === '20/12/2025');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.campo), 'Vencimiento');
  await page.keyboard.press('Alt+p');
  // The menu key offers every field instead, walked with the arrows.
  await page.keyboard.press('Shift+F10');
  await page.locator('.menu-asignar').waitFor();
  await page.keyboard.press('ArrowDown');
  assert.match(await enfocado(), /^Nº factura/);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.menu-asignar').count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'capa');

  // gamma done: marked, on to roto, the last one, marked too.
  await page.keyboard.press('Alt+r');
  await verVista('roto.pdf');
  await page.keyboard.press('Alt+r');
  assert.equal(await posicion(), '4 de 4 · 0 a revisar');
  await page.locator('#lista-estado').selectOption('pendiente');
  assert.deepEqual(await nombres(), []);
  await page.locator('#lista-estado').selectOption('');
  assert.deepEqual(vistos.errores, []);
  assert.deepEqual(vistos.alertas, []);
});

test('«?» abre los atajos y el menú Ayuda se recorre con las flechas', async () => {
  await page.locator('#bloque-lista tbody tr.actual').focus();
  await page.keyboard.press('?');
  const dialogo = page.getByRole('dialog', { name: 'Atajos de teclado' });
  await dialogo.waitFor();
  assert.match(await dialogo.textContent(), /Alt\+R.*marcar como revisado/);
  await page.keyboard.press('Escape');
  await dialogo.waitFor({ state: 'hidden' });
  // Typing "?" in a text field stays a character.
  await page.locator('#lista-buscar').fill('');
  await page.locator('#lista-buscar').press('?');
  assert.equal(await page.locator('.fondo').count(), 0);
  assert.equal(await page.locator('#lista-buscar').inputValue(), '?');
  await page.locator('#lista-buscar').fill('');
  // The help menu: arrows move, Escape closes and gives the focus back.
  await page.locator('#ayuda').focus();
  await page.keyboard.press('ArrowDown');
  const menu = page.getByRole('menu', { name: 'Ayuda' });
  await menu.waitFor();
  assert.equal(await page.locator('#ayuda').getAttribute('aria-expanded'), 'true');
  assert.equal(await enfocado(), 'Acerca de');
  await page.keyboard.press('ArrowDown');
  assert.equal(await enfocado(), 'Atajos de teclado');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await enfocado(), 'Borrar datos locales');
  await page.keyboard.press('Home');
  assert.equal(await enfocado(), 'Acerca de');
  await page.keyboard.press('Escape');
  assert.equal(await menu.count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ayuda');
  assert.deepEqual(vistos.errores, []);
});

// The box of a selector's element in the window.
const caja = (sel) => page.locator(sel).first().evaluate((el) => el.getBoundingClientRect().toJSON());

async function dentroDeLaVentana(sel) {
  const b = await caja(sel);
  const { w, h } = await page.evaluate(() => ({ w: window.innerWidth, h: window.innerHeight }));
  assert.ok(b.width > 0 && b.height > 0, `${sel} no se ve`);
  assert.ok(b.top >= 0 && b.left >= 0 && b.bottom <= h && b.right <= w, `${sel} fuera de la ventana: ${JSON.stringify(b)}`);
  return b;
}

for (const [ancho, alto] of [
  [1100, 700],
  [1280, 800],
]) {
  test(`a ${ancho}×${alto} la página, los campos y la lista caben sin desplazarse`, async () => {
    await page.setViewportSize({ width: ancho, height: alto });
    await page.locator('#bloque-vista').evaluate((el) => el.scrollIntoView({ block: 'start' }));
    await page.locator('#bloque-lista tbody tr', { hasText: 'alfa.pdf' }).click();
    // The page image is loaded and laid out: the preview says so when it is.
    await verVista('alfa.pdf');
    const barra = await caja('.barra');
    assert.ok(barra.height < 60, `la barra superior ocupa más de una línea: ${barra.height}`);
    for (const sel of ['#vista-img', '#panel-campos .campo', '#bloque-lista tbody tr', '#lista-totales', '#vista-nombre']) {
      const b = await dentroDeLaVentana(sel);
      assert.ok(b.top >= barra.bottom - 1, `${sel} queda bajo la barra superior`);
    }
    // The name and the total of a row are in sight inside the list, even
    // with the list scrolled to its middle columns.
    const lista = await caja('#lista-tabla');
    await page.locator('#lista-tabla').evaluate((t) => {
      t.scrollLeft = (t.scrollWidth - t.clientWidth) / 2;
    });
    for (const sel of ['#bloque-lista tr.actual td.c-nombre', '#bloque-lista tr.actual td.c-total']) {
      const b = await caja(sel);
      assert.ok(b.width > 40 && b.left >= lista.left - 1 && b.right <= lista.right + 1, `${sel} ${JSON.stringify(b)} fuera de la lista ${JSON.stringify(lista)}`);
    }
    await page.locator('#lista-tabla').evaluate((t) => {
      t.scrollLeft = 0;
    });
    // "Fit": the whole page fills the frame in one direction.
    const img = await caja('#vista-img');
    const marco = await page.locator('#vista-area').evaluate((a) => ({ w: a.clientWidth, h: a.clientHeight }));
    assert.ok(marco.w - img.width <= 3 || marco.h - img.height <= 3, `imagen ${img.width}×${img.height} en ${marco.w}×${marco.h}`);
    // The word layer follows the fitted image.
    const capa = await caja('#capa');
    assert.ok(Math.abs(capa.width - img.width) <= 1 && Math.abs(capa.height - img.height) <= 1);
    await page.screenshot({ path: rutaCaptura(`lista-${ancho}x${alto}.png`) });
  });
}

test('con zoom, arrastrar la página la desplaza', async () => {
  for (let i = 0; i < 4; i++) await page.getByTitle('Acercar').click();
  const area = await caja('#vista-area');
  const antes = await page.locator('#vista-area').evaluate((a) => [a.scrollLeft, a.scrollTop]);
  // From the page's empty top left margin, up and to the left.
  await page.mouse.move(area.left + 8, area.top + 8);
  await page.mouse.down();
  await page.mouse.move(area.left - 100, area.top - 120, { steps: 5 });
  await page.mouse.up();
  const despues = await page.locator('#vista-area').evaluate((a) => [a.scrollLeft, a.scrollTop]);
  assert.ok(despues[0] > antes[0] && despues[1] > antes[1], `${antes} → ${despues}`);
  await page.getByTitle('Restablecer zoom').click();
  assert.deepEqual(vistos.errores, []);
});
