// Builds the page inside #app, wires it to the back end and runs the start-up
// steps without waiting for one another.
import { $ } from './util.js';
import {
  barraSuperior,
  comprobarRecursos,
  iniciarIdioma,
  iniciarModo,
  iniciarZona,
  leerEstadoApp,
  llenarIdiomas,
  zonaEntrada,
} from './marco.js';
import { iniciarAyuda } from './ayuda.js';
import { iniciarConversion, panelConversion } from './conversion.js';
import { bloquesCampos, iniciarCampos } from './campos.js';
import { bloquesProceso, iniciarProceso } from './proceso.js';
import { bloqueVista, iniciarVista, reanudarSesion } from './vista.js';
import { bloqueLista, iniciarLista, mostrarLista } from './lista.js';
import { iniciarEncuadre } from './encuadre.js';
import { iniciarAtajos } from './teclas.js';

function construir() {
  const app = $('#app');
  const contenido = document.createElement('main');
  contenido.id = 'contenido';
  contenido.className = 'contenido';
  const proceso = bloquesProceso();
  const vista = bloqueVista();
  $('.vista', vista).prepend(bloqueLista());
  $('#vista-sitio', proceso).replaceWith(vista);
  contenido.append(zonaEntrada(), bloquesCampos(), proceso, panelConversion());
  app.append(barraSuperior(), contenido);
}

function iniciar() {
  construir();
  iniciarModo();
  iniciarZona();
  iniciarIdioma();
  iniciarAyuda();
  iniciarConversion();
  iniciarVista();
  iniciarLista();
  reanudarSesion().then((docs) => docs && mostrarLista(docs));
  iniciarEncuadre();
  iniciarAtajos();
  iniciarProceso();
  llenarIdiomas();
  iniciarCampos(); // profile, predefined fields and templates
  comprobarRecursos();
  leerEstadoApp();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', iniciar);
else iniciar();
