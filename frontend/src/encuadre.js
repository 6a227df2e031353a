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

// "Fit": the whole page in the frame, as large as the frame allows, in whole
// pixels so that the word layer, sized from the image, matches it at any zoom.
// The preview measures the image and lays the words over it on "load"; a
// listener added before the preview's own runs first, so the size is final by then.
function ajustarImagen() {
  const img = $('#vista-img');
  const area = $('#vista-area');
  const encajar = () => {
    if (!img.naturalWidth || !img.naturalHeight) return;
    // The frame's outer size: scroll bars that come with zooming in do not shrink the fit.
    const escala = Math.min((area.offsetWidth - 2) / img.naturalWidth, (area.offsetHeight - 2) / img.naturalHeight);
    img.style.width = `${Math.max(1, Math.floor(img.naturalWidth * escala))}px`;
    img.style.height = `${Math.max(1, Math.floor(img.naturalHeight * escala))}px`;
  };
  img.addEventListener('load', encajar);
  // A new frame size moves the words: the preview lays them again as on load.
  let antes = '';
  new ResizeObserver(() => {
    const medida = `${area.offsetWidth}×${area.offsetHeight}`;
    if (medida === antes || !img.complete || !img.naturalWidth) return;
    antes = medida;
    img.dispatchEvent(new Event('load'));
  }).observe(area, { box: 'border-box' });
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
