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

let dialogos = 0;

// Shows a dialog built as ".fondo > .modal" with an h3 title: modal for
// assistive technology, named by its title, Tab kept inside it and Escape
// answered by `alEscape`. Focus goes back where it was when it closes.
export function abrirModal(fondo, alEscape) {
  const modal = $('.modal', fondo);
  const titulo = $('h3', modal);
  titulo.id = `dialogo-titulo-${++dialogos}`;
  modal.setAttribute('role', 'dialog');
  modal.setAttribute('aria-modal', 'true');
  modal.setAttribute('aria-labelledby', titulo.id);
  const antes = document.activeElement;
  fondo.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      alEscape();
    } else if (e.key === 'Tab') {
      guardarFoco(modal, e);
    }
  });
  new MutationObserver((_, obs) => {
    if (fondo.isConnected) return;
    obs.disconnect();
    if (antes?.isConnected) antes.focus();
  }).observe(document.body, { childList: true });
  document.body.append(fondo);
}

function guardarFoco(modal, e) {
  const enfocables = [...modal.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')].filter(
    (el) => !el.disabled && !el.closest('[hidden]') && el.tabIndex >= 0,
  );
  if (enfocables.length === 0) return;
  const primero = enfocables[0];
  const ultimo = enfocables[enfocables.length - 1];
  if (!modal.contains(document.activeElement)) {
    e.preventDefault();
    primero.focus();
  } else if (e.shiftKey && document.activeElement === primero) {
    e.preventDefault();
    ultimo.focus();
  } else if (!e.shiftKey && document.activeElement === ultimo) {
    e.preventDefault();
    primero.focus();
  }
}

// Question dialog: answers the text field's value (or true) on confirm, and
// null (or false) on cancel.
export function preguntar({ titulo, texto, valor, cancelar = 'Cancelar', aceptar = 'Aceptar' }) {
  const conCampo = valor !== undefined;
  const fondo = crear(`<div class="fondo"><div class="modal">
    <h3>${esc(titulo)}</h3><p class="modal-texto">${esc(texto)}</p>
    ${conCampo ? `<input type="text" class="modal-campo" value="${esc(valor)}" aria-label="${esc(titulo)}">` : ''}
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
      if (e.key !== 'Enter') return;
      e.preventDefault();
      terminar(true);
    });
    abrirModal(fondo, () => terminar(false));
    (campo || $('[data-r=si]', fondo)).focus();
  });
}

// Text dialog: a scrollable block of text, action buttons that may change
// it, and "Cerrar"; a click on the backdrop or Escape also closes it.
export function dialogoTexto({ titulo, texto, acciones = [] }) {
  const fondo = crear(`<div class="fondo"><div class="modal ancho">
    <h3>${esc(titulo)}</h3><pre class="bloque-texto" tabindex="0">${esc(texto)}</pre>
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
  abrirModal(fondo, () => fondo.remove());
  cerrar.focus();
  return fondo;
}

// A progress bar named `nombre`: a track with a fill and one centred line of text.
export function barraProgreso(nombre) {
  return crear(`<div class="progreso" role="progressbar" aria-label="${esc(nombre)}" aria-valuemin="0"
    aria-valuemax="100" aria-valuenow="0" hidden><div class="progreso-relleno"></div>
    <div class="progreso-texto"></div></div>`);
}

export function fijarProgreso(barra, pct, texto) {
  barra.hidden = false;
  barra.setAttribute('aria-valuenow', String(pct));
  barra.setAttribute('aria-valuetext', texto || `${pct} %`);
  $('.progreso-relleno', barra).style.width = `${pct}%`;
  $('.progreso-texto', barra).textContent = texto;
}
