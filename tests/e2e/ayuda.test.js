// The help menu: about with the program's fingerprint, contact, the embedded
// texts, the logs, what would be sent, the feedback package and deleting the
// local data; and deleting a saved template.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { abrirPagina, arrancar, carpetaTemporal, hasta, opciones, programa, raiz, rutaCaptura } from './entorno.js';

const CONTACTO = process.env.LECTURNIA_CONTACTO || 'soporte@lecturnia.example';

let servidor;
let nav;
let destino;
let page;
let vistos;

before(async () => {
  destino = carpetaTemporal('lecturnia-opinion-');
  servidor = await arrancar({ carpetas: [], archivos: [], respuestas: [] });
  for (const nombre of ['Fichas', 'Albaranes']) {
    await servidor.llamar('GuardarPlantilla', nombre, [{ nombre: 'Fecha', palabraClave: 'Fecha', tipo: 'fecha' }]);
  }
  ({ nav, page, vistos } = await abrirPagina(servidor));
  await page.waitForFunction(() => document.querySelector('#plantillas').textContent.includes('Fichas'));
});

after(async () => {
  await nav?.cerrar();
  await servidor?.cerrar();
  if (destino) fs.rmSync(destino, { recursive: true, force: true });
});

async function elegir(entrada) {
  await page.locator('#ayuda').click();
  await page.locator('.menu-ayuda').getByRole('menuitem', { name: entrada, exact: true }).click();
  assert.equal(await page.locator('.menu-ayuda').count(), 0);
}

const dialogo = () => page.locator('.fondo .modal');
const botonesDialogo = () => dialogo().locator('.botones button').allTextContents();
const textoDialogo = () => dialogo().locator('pre').textContent();
async function cerrarDialogo() {
  await dialogo().getByRole('button', { name: 'Cerrar', exact: true }).click();
  assert.equal(await page.locator('.fondo').count(), 0);
}

test('el menú se abre bajo el botón, lista sus entradas y se cierra al pulsar fuera', async () => {
  await page.locator('#ayuda').click();
  const menu = page.locator('.menu-ayuda');
  assert.deepEqual(await menu.locator('button').allTextContents(), [
    'Acerca de',
    'Atajos de teclado',
    'Contacto',
    'Privacidad',
    'Licencias de terceros',
    'Novedades',
    'Ver registros',
    'Ver qué se envía',
    'Preparar informe de error',
    'Borrar datos locales',
  ]);
  const caja = await menu.boundingBox();
  const boton = await page.locator('#ayuda').boundingBox();
  assert.equal(Math.round(caja.width), 230);
  assert.ok(Math.abs(caja.y - (boton.y + boton.height + 4)) <= 1);
  assert.ok(caja.x >= 4 && caja.x <= 1280 - 240, `menú en x=${caja.x}`);
  assert.ok(caja.x + caja.width <= 1280, 'el menú se sale de la ventana');
  await page.screenshot({ path: rutaCaptura('ayuda-menu.png') });
  await page.mouse.click(600, 500);
  assert.equal(await menu.count(), 0);
});

test('Acerca de muestra la huella SHA-256 del programa y la copia', async () => {
  const huella = crypto.createHash('sha256').update(fs.readFileSync(programa)).digest('hex');
  await elegir('Acerca de');
  assert.equal(await dialogo().locator('h3').textContent(), 'Acerca de Lecturnia');
  const lineas = (await textoDialogo()).split('\n');
  assert.match(lineas[0], /^Lecturnia \S+/);
  assert.equal(lineas[2], 'Todo funciona en tu equipo: el programa no se conecta a internet ni envía tus documentos.');
  const i = lineas.indexOf('Huella SHA-256 de este programa (lecturnia):');
  assert.ok(i > 0, lineas.join('\n'));
  assert.equal(lineas[i - 1], '');
  assert.equal(lineas[i + 1].toLowerCase(), huella);
  assert.match(lineas[i + 2], /el archivo SHA256\.txt que acompaña al programa/);
  // The build writes that file beside the program, with the same fingerprint.
  const sumas = fs.readFileSync(path.join(path.dirname(programa), 'SHA256.txt'), 'utf8');
  assert.equal(sumas, `${huella}  lecturnia\n`);
  await page.screenshot({ path: rutaCaptura('ayuda-acerca.png') });
  const antes = await textoDialogo();
  await dialogo().getByRole('button', { name: 'Copiar huella' }).click();
  await page.waitForFunction(() => document.querySelector('.fondo pre').textContent.startsWith('Huella copiada.'));
  assert.equal(await textoDialogo(), `Huella copiada.\n\n${antes}`);
  await cerrarDialogo();
});

test('Contacto muestra la dirección, la copia o dice que no pudo, y abre el correo sin dejar la página', async () => {
  await elegir('Contacto');
  assert.equal(await dialogo().locator('h3').textContent(), 'Contacto');
  const texto = await textoDialogo();
  assert.match(texto, /dudas[\s\S]*error[\s\S]*opinión/);
  assert.equal(texto.split('\n').at(-1), CONTACTO);
  assert.deepEqual(await botonesDialogo(), [`Escribir a ${CONTACTO}`, `Copiar ${CONTACTO}`, 'Cerrar']);
  await page.screenshot({ path: rutaCaptura('ayuda-contacto.png') });

  // The browser is sent to the mail program while the page and its dialog stay.
  await page.evaluate(() => {
    window.saliendo = 0;
    window.addEventListener('beforeunload', () => {
      window.saliendo += 1;
    });
  });
  const correo = page.waitForEvent('request', (r) => r.url().startsWith('mailto:'));
  await dialogo().getByRole('button', { name: `Escribir a ${CONTACTO}` }).click();
  assert.equal((await correo).url(), `mailto:${CONTACTO}`);
  assert.equal(page.url(), servidor.url);
  assert.equal(await page.evaluate(() => window.saliendo), 0);
  assert.equal(await textoDialogo(), texto);

  const origen = new URL(servidor.url).origin;
  await nav.contexto.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: origen });
  await dialogo().getByRole('button', { name: `Copiar ${CONTACTO}` }).click();
  await page.waitForFunction(() => document.querySelector('.fondo pre').textContent.startsWith('Copiado'));
  assert.equal(await textoDialogo(), `Copiado: ${CONTACTO}`);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), CONTACTO);

  // With the clipboard refused the address is left to be written by hand.
  const cdp = await nav.contexto.newCDPSession(page);
  await cdp.send('Browser.setPermission', { permission: { name: 'clipboard-write' }, setting: 'denied', origin: origen });
  await dialogo().getByRole('button', { name: `Copiar ${CONTACTO}` }).click();
  await page.waitForFunction(() => document.querySelector('.fondo pre').textContent.startsWith('No se pudo'));
  assert.equal(await textoDialogo(), `No se pudo copiar. Escríbelo a mano: ${CONTACTO}`);
  await cdp.send('Browser.resetPermissions');
  await cdp.detach();
  await cerrarDialogo();
  assert.deepEqual(vistos.errores, []);
});

test('Privacidad, Licencias de terceros y Novedades muestran sus textos', async () => {
  const textos = [
    ['Privacidad', 'Aviso de privacidad', 'PRIVACIDAD.txt'],
    ['Licencias de terceros', 'Licencias de terceros', 'LICENCIAS-TERCEROS.txt'],
    ['Novedades', 'Novedades', 'CAMBIOS.txt'],
  ];
  for (const [entrada, titulo, archivo] of textos) {
    await elegir(entrada);
    assert.equal(await dialogo().locator('h3').textContent(), titulo);
    assert.equal(await textoDialogo(), fs.readFileSync(path.join(raiz, 'textos', archivo), 'utf8'), entrada);
    await page.screenshot({ path: rutaCaptura(`ayuda-${archivo.toLowerCase().replace('.txt', '.png')}`) });
    await cerrarDialogo();
  }
});

test('los registros se ven y se borran', async () => {
  await elegir('Ver registros');
  assert.equal(
    await dialogo().locator('h3').textContent(),
    'Registros (sin contenido de documentos; los nombres de archivo se sustituyen por un identificador)',
  );
  const texto = await textoDialogo();
  assert.notEqual(texto, '');
  assert.doesNotMatch(texto, new RegExp(servidor.tmp.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
  await dialogo().getByRole('button', { name: 'Borrar registros' }).click();
  await page.waitForFunction(() => document.querySelector('.fondo pre').textContent.startsWith('(registro borrado'));
  assert.match(await textoDialogo(), /^\(registro borrado: [1-9]\d* archivo\(s\)\)$/);
  await cerrarDialogo();

  await elegir('Ver qué se envía');
  assert.equal(await dialogo().locator('h3').textContent(), 'Qué se envía (diagnóstico)');
  assert.match(await textoDialogo(), /\S/);
  // A click on the backdrop closes it.
  await page.mouse.click(5, 890);
  assert.equal(await page.locator('.fondo').count(), 0);
});

test('el informe de error se previsualiza y se guarda como ZIP', async () => {
  await elegir('Preparar informe de error');
  const d = dialogo();
  assert.equal(await d.locator('h3').textContent(), 'Preparar informe de error');
  await page.waitForFunction(() => document.querySelector('#op-lotes').textContent !== '');
  assert.equal(await d.locator('#op-lotes').textContent(), 'No hay lotes sin terminar guardados en este equipo.');
  await d.locator('#op-texto').fill('Al exportar no pasó nada.');
  await d.getByRole('button', { name: 'Ver el contenido exacto del informe' }).click();
  await page.waitForFunction(() => !document.querySelector('#op-vista').hidden);
  assert.match(await d.locator('#op-vista').textContent(), /^=== sistema\.txt ===\n[\s\S]*\n=== registro\.txt ===\n/);
  await page.screenshot({ path: rutaCaptura('ayuda-informe.png') });

  // Cancelling the folder dialog saves nothing.
  await d.getByRole('button', { name: 'Guardar el informe' }).click();
  await page.waitForFunction(() => document.querySelector('#op-resultado').textContent !== '');
  assert.equal(await d.locator('#op-resultado').textContent(), 'Cancelado.');

  servidor.responder({ carpetas: [destino] });
  await d.locator('#op-resultado').evaluate((el) => {
    el.textContent = '';
  });
  await d.getByRole('button', { name: 'Guardar el informe' }).click();
  await page.waitForFunction(() => document.querySelector('#op-resultado').textContent !== '');
  const m = (await d.locator('#op-resultado').textContent()).match(/^Guardado: (\S+\.zip)\. /);
  assert.ok(m, await d.locator('#op-resultado').textContent());
  assert.equal(path.dirname(m[1]), destino);
  assert.match(path.basename(m[1]), /^Lecturnia-opinion-\d{8}-\d{4}\.zip$/);
  const zip = fs.readFileSync(m[1]);
  for (const n of ['opinion.txt', 'sistema.txt', 'registro.txt']) assert.ok(zip.includes(n), `falta ${n}`);
  assert.equal(servidor.dialogos().at(-1).titulo, 'Elige dónde guardar el archivo con tus opiniones');
  await d.getByRole('button', { name: 'Cerrar', exact: true }).click();
  assert.equal(await page.locator('.fondo').count(), 0);
});

test('borrar una plantilla pregunta antes y la quita de la lista', async () => {
  await page.locator('#modo').selectOption('extraer');
  await page.getByLabel('Reconocimiento por campos personalizados').check();
  const guardadas = async () => (await servidor.llamar('ListarPlantillas')).map((p) => p.nombre).sort();
  assert.deepEqual((await opciones(page, '#plantillas')).sort(), ['Albaranes', 'Fichas']);
  await page.locator('#plantillas').selectOption({ label: 'Albaranes' });

  // Cancelling keeps it.
  await page.locator('#borrar-plantilla').click();
  assert.equal(await dialogo().locator('h3').textContent(), 'Borrar plantilla');
  assert.equal(await dialogo().locator('.modal-texto').textContent(), '¿Borrar la plantilla «Albaranes»?');
  assert.deepEqual(await botonesDialogo(), ['Cancelar', 'Borrar']);
  await page.screenshot({ path: rutaCaptura('plantilla-borrar.png') });
  await dialogo().getByRole('button', { name: 'Cancelar' }).click();
  assert.equal(await page.locator('.fondo').count(), 0);
  assert.deepEqual(await guardadas(), ['Albaranes', 'Fichas']);
  assert.deepEqual((await opciones(page, '#plantillas')).sort(), ['Albaranes', 'Fichas']);

  // Confirming deletes the chosen one only.
  await page.locator('#borrar-plantilla').click();
  await dialogo().getByRole('button', { name: 'Borrar', exact: true }).click();
  await page.waitForFunction(() => !document.querySelector('#plantillas').textContent.includes('Albaranes'));
  assert.deepEqual(await opciones(page, '#plantillas'), ['Fichas']);
  assert.deepEqual(await guardadas(), ['Fichas']);
  assert.deepEqual(vistos.alertas, []);
});

test('borrar datos locales pide confirmación y deja las plantillas vacías', async () => {
  // Cancelling the question deletes nothing.
  await elegir('Borrar datos locales');
  assert.equal(await dialogo().locator('h3').textContent(), 'Borrar datos locales');
  await dialogo().getByRole('button', { name: 'Cancelar' }).click();
  assert.deepEqual(await opciones(page, '#plantillas'), ['Fichas']);

  await elegir('Borrar datos locales');
  await dialogo().getByRole('button', { name: 'Borrar', exact: true }).click();
  await hasta(() => vistos.alertas.length === 1);
  assert.match(vistos.alertas[0], /^Borrado: [1-9]\d* archivo\(s\) de configuración, \d+ registro\(s\) y 0 lote\(s\) sin terminar\.$/);
  await page.waitForFunction(() => document.querySelector('#plantillas').textContent === '(sin plantillas guardadas)');
  // With no template there is nothing to delete and nothing is asked.
  await page.locator('#borrar-plantilla').click();
  assert.equal(await page.locator('.fondo').count(), 0);
  assert.deepEqual(vistos.errores, []);
});
