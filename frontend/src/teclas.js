// The page's keyboard: whether a key belongs to a text field, the screen of
// shortcuts ("?"), and arrow keys inside a menu.
import { $, dialogoTexto } from './util.js';

// Page keys belong to a text field or a selector while one has the focus.
export const escribiendo = (el) =>
  Boolean(el) &&
  (el.isContentEditable ||
    /^(TEXTAREA|SELECT)$/.test(el.tagName) ||
    (el.tagName === 'INPUT' && !/^(checkbox|radio|button|submit|reset)$/.test(el.type)));

const ATAJOS = [
  ['Revisión', ''],
  ['↑ / ↓, Inicio / Fin', 'en la lista: documento anterior o siguiente'],
  ['AvPág / RePág, Alt+→ / Alt+←', 'documento siguiente o anterior'],
  ['Alt+R', 'marcar como revisado y pasar al siguiente por revisar (otra vez: quitar la marca)'],
  ['Intro / Esc', 'en un campo: aceptar o cancelar lo escrito'],
  ['Ctrl+Z / Ctrl+Mayús+Z', 'deshacer o rehacer la última corrección'],
  ['', ''],
  ['Palabras de la página', ''],
  ['Alt+P (en un campo)', 'ir a las palabras de la página; Alt+P otra vez vuelve al campo'],
  ['Flechas', 'moverse de palabra en palabra'],
  ['Intro', 'llevar la palabra al campo del que viniste (o el último en que estuviste)'],
  ['Menú contextual o Mayús+F10', 'elegir a qué campo llevarla'],
  ['', ''],
  ['Menús', ''],
  ['↑ / ↓, Inicio / Fin, Esc', 'moverse por las entradas, cerrar'],
  ['?', 'esta pantalla'],
];

export function mostrarAtajos() {
  const ancho = Math.max(...ATAJOS.map(([t]) => t.length));
  const texto = ATAJOS.map(([t, d]) => (d ? `${t.padEnd(ancho)}  ${d}` : t)).join('\n');
  dialogoTexto({ titulo: 'Atajos de teclado', texto });
}

// "?" anywhere outside a text field, with no dialog open.
export function iniciarAtajos() {
  document.addEventListener('keydown', (e) => {
    if (e.key !== '?' || e.ctrlKey || e.altKey || e.metaKey || escribiendo(e.target)) return;
    if (document.querySelector('.fondo')) return;
    e.preventDefault();
    mostrarAtajos();
  });
  $('#lista-atajos')?.addEventListener('click', mostrarAtajos);
}

// Up and down arrows, Home and End move the focus among a menu's entries (a
// text field in the menu keeps Home and End); Escape closes it (`cerrar`), and
// so does Tab, leaving the focus to go on.
export function tecladoMenu(menu, cerrar) {
  menu.addEventListener('keydown', (e) => {
    const entradas = [...menu.querySelectorAll('.entrada-menu')].filter((b) => !b.disabled);
    const n = entradas.length;
    const k = entradas.indexOf(document.activeElement);
    let destino;
    if (e.key === 'ArrowDown') destino = k < 0 ? 0 : (k + 1) % n;
    else if (e.key === 'ArrowUp') destino = k < 0 ? n - 1 : (k - 1 + n) % n;
    else if (k >= 0 && e.key === 'Home') destino = 0;
    else if (k >= 0 && e.key === 'End') destino = n - 1;
    if (e.key === 'Escape') {
      e.preventDefault();
      cerrar();
    } else if (e.key === 'Tab') {
      cerrar();
    } else if (destino !== undefined && n) {
      e.preventDefault();
      entradas[destino].focus();
    }
  });
}
