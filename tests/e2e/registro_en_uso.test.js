// The page says which register of invoices duplicates are looked for in: an
// office's shared one, named from the settings, even while it cannot be reached.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { abrirPagina, arrancar, carpetaTemporal } from './entorno.js';

let servidor;
let nav;
const config = carpetaTemporal('lecturnia-config-');

after(async () => {
  await nav?.cerrar();
  await servidor?.cerrar();
  fs.rmSync(config, { recursive: true, force: true });
});

test('la página muestra el registro compartido de los ajustes', async () => {
  fs.mkdirSync(path.join(config, 'Lecturnia'));
  // No server listens on that socket: the page still names the register.
  fs.writeFileSync(
    path.join(config, 'Lecturnia', 'config.json'),
    JSON.stringify({ registro: `host=${config} port=9 dbname=oficina` }),
  );
  servidor = await arrancar({ carpetas: [], archivos: [], respuestas: [] }, { XDG_CONFIG_HOME: config });
  let page;
  ({ nav, page } = await abrirPagina(servidor));
  await page.waitForFunction(() => document.querySelector('#registro-en-uso').textContent !== '');
  assert.equal(
    await page.locator('#registro-en-uso').textContent(),
    'Registro compartido: servidor este equipo, base oficina',
  );
});
