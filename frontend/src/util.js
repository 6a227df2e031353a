// Shared helpers of the page: escaping, count phrases, element building and
// the page's own dialogs.

export function esc(s) {
  return String(s ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

export function cuenta(n, singular, plural) {
  return `${n} ${n === 1 ? singular : plural}`;
}

// One element from HTML whose variable parts the caller has escaped.
export function crear(html) {
  const t = document.createElement('template');
  t.innerHTML = html.trim();
  return t.content.firstElementChild;
}

export const $ = (selector, raiz = document) => raiz.querySelector(selector);

export function textoError(e) {
  return e instanceof Error ? e.message : String(e);
}

export function mostrar(el, visible) {
  el.hidden = !visible;
}

// Question dialog: answers the text field's value (or true) on confirm, and
// null (or false) on cancel.
export function preguntar({ titulo, texto, valor, cancelar = 'Cancelar', aceptar = 'Aceptar' }) {
  const conCampo = valor !== undefined;
  const fondo = crear(`<div class="fondo"><div class="modal" role="dialog">
    <h3>${esc(titulo)}</h3><p class="modal-texto">${esc(texto)}</p>
    ${conCampo ? `<input type="text" class="modal-campo" value="${esc(valor)}">` : ''}
    <div class="botones"><button class="secundario" data-r="no">${esc(cancelar)}</button>
    <button data-r="si">${esc(aceptar)}</button></div></div></div>`);
  const campo = $('input', fondo);
  return new Promise((responder) => {
    const terminar = (ok) => {
      fondo.remove();
      if (conCampo) responder(ok ? campo.value : null);
      else responder(ok);
    };
    $('[data-r=si]', fondo).addEventListener('click', () => terminar(true));
    $('[data-r=no]', fondo).addEventListener('click', () => terminar(false));
    fondo.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' && e.key !== 'Escape') return;
      e.preventDefault();
      terminar(e.key === 'Enter');
    });
    document.body.append(fondo);
    (campo || $('[data-r=si]', fondo)).focus();
  });
}

// Text dialog: a scrollable block of text, action buttons that may change
// it, and "Cerrar"; a click on the backdrop also closes it.
export function dialogoTexto({ titulo, texto, acciones = [] }) {
  const fondo = crear(`<div class="fondo"><div class="modal ancho" role="dialog">
    <h3>${esc(titulo)}</h3><pre class="bloque-texto">${esc(texto)}</pre>
    <div class="botones"></div></div></div>`);
  const bloque = $('pre', fondo);
  const botones = $('.botones', fondo);
  for (const a of acciones) {
    const b = crear(`<button class="secundario">${esc(a.etiqueta)}</button>`);
    b.addEventListener('click', () => a.accion(bloque));
    botones.append(b);
  }
  const cerrar = crear('<button>Cerrar</button>');
  cerrar.addEventListener('click', () => fondo.remove());
  botones.append(cerrar);
  fondo.addEventListener('click', (e) => {
    if (e.target === fondo) fondo.remove();
  });
  document.body.append(fondo);
  cerrar.focus();
  return fondo;
}

// A progress bar: a track with a fill and one centred line of text.
export function barraProgreso() {
  return crear(`<div class="progreso" hidden><div class="progreso-relleno"></div>
    <div class="progreso-texto"></div></div>`);
}

export function fijarProgreso(barra, pct, texto) {
  barra.hidden = false;
  $('.progreso-relleno', barra).style.width = `${pct}%`;
  $('.progreso-texto', barra).textContent = texto;
}
