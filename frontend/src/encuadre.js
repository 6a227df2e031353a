// The review fitted to the window: the top bar's height for the layout, the
// page image filling its frame at zoom 1 ("fit") and panned by dragging when
// zoomed in.
import { $ } from './util.js';

// The layout sizes the review to the window below the bar, whatever the bar's height.
function seguirBarra() {
  const barra = $('.barra');
  const fijar = () => document.documentElement.style.setProperty('--alto-barra', `${barra.offsetHeight}px`);
  new ResizeObserver(fijar).observe(barra);
  fijar();
}

// The style sheet sizes the image from its proportion to fill the frame. The
// preview measures the image and lays the words over it on "load"; a listener
// added before the preview's own runs first, so the size is final by then.
function ajustarImagen() {
  const img = $('#vista-img');
  img.addEventListener('load', () => {
    if (img.naturalHeight) img.style.setProperty('--proporcion', String(img.naturalWidth / img.naturalHeight));
  });
  // A new frame size moves the words: the preview lays them again as on load.
  let antes = 0;
  new ResizeObserver(() => {
    const ancho = $('#vista-area').clientWidth * 10000 + $('#vista-area').clientHeight;
    if (ancho === antes || !img.complete || !img.naturalWidth) return;
    antes = ancho;
    img.dispatchEvent(new Event('load'));
  }).observe($('#vista-area'));
}

// Dragging the zoomed page moves it; a drag that starts on a word still
// selects words, so that they can be copied or assigned to a field.
function arrastrar() {
  const area = $('#vista-area');
  let desde = null;
  area.addEventListener('mousedown', (e) => {
    const desborda = area.scrollWidth > area.clientWidth || area.scrollHeight > area.clientHeight;
    if (e.button !== 0 || !desborda || e.target.closest('.palabra')) return;
    e.preventDefault();
    desde = { x: e.clientX, y: e.clientY, izq: area.scrollLeft, arriba: area.scrollTop };
    area.classList.add('arrastrando');
  });
  window.addEventListener('mousemove', (e) => {
    if (!desde) return;
    area.scrollLeft = desde.izq - (e.clientX - desde.x);
    area.scrollTop = desde.arriba - (e.clientY - desde.y);
  });
  window.addEventListener('mouseup', () => {
    desde = null;
    area.classList.remove('arrastrando');
  });
}

export function iniciarEncuadre() {
  seguirBarra();
  ajustarImagen();
  arrastrar();
}
