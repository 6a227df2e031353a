#!/usr/bin/env bash
# A folder converted and read as a four-task Slurm job array on a one-node
# Slurm started here, joined with `lecturnia unir`, against a single run.
# Usage (as root): bench/slurm.sh [DOCUMENTOS] (default 12). Needs a built
# tree (build/). Out of CI: it installs Debian's slurm-wlm and munge when they
# are missing and starts munged, slurmctld and slurmd for the length of the run.
#
# The documents are drawn here (nothing is committed): small digital PDFs
# from the test fixtures and PNG pages with text, in two subfolders. Each task
# runs `lecturnia convertir --parte auto` and `lecturnia extraer --parte auto`
# into one shared output folder; then `lecturnia unir` joins the parts. PASS
# when every conversion output and the conversion report are byte for byte a
# single run's, and the joined batch lists the same documents and fields.
set -euo pipefail
cd "$(dirname "$0")/.."
raiz="$(pwd)"
programa="$raiz/build/lecturnia"
n="${1:-12}"
[ -x "$programa" ] || { echo "falta build/lecturnia: compila primero" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "hace falta root para arrancar Slurm" >&2; exit 2; }

if ! command -v slurmctld >/dev/null || ! command -v munged >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q --no-install-recommends slurm-wlm munge
fi

tmp="$(mktemp -d /tmp/lecturnia-slurm-XXXXXX)"
chmod 755 "$tmp"
propios=()  # pid files of the daemons started here
terminar() {
  set +e
  for f in "${propios[@]}"; do
    [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null
  done
  sleep 1
  rm -rf "$tmp"
}
trap terminar EXIT

# munge: a key and a daemon, unless one is already answering.
if ! munge -n </dev/null >/dev/null 2>&1; then
  [ -s /etc/munge/munge.key ] || mungekey --create --keyfile=/etc/munge/munge.key
  chown munge:munge /etc/munge/munge.key && chmod 400 /etc/munge/munge.key
  mkdir -p /run/munge && chown munge:munge /run/munge
  runuser -u munge -- /usr/sbin/munged
  propios+=(/run/munge/munged.pid)
  for _ in $(seq 50); do munge -n </dev/null >/dev/null 2>&1 && break; sleep 0.1; done
fi

nodo="$(hostname -s)"
mkdir -p "$tmp/estado" "$tmp/spool"
cat >"$tmp/slurm.conf" <<CONF
ClusterName=lecturnia
SlurmctldHost=$nodo
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
StateSaveLocation=$tmp/estado
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
SlurmctldPort=16817
SlurmdPort=16818
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
NodeName=$nodo CPUs=$(nproc) State=UNKNOWN
PartitionName=lecturnia Nodes=$nodo Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$tmp/slurm.conf"
slurmctld -f "$SLURM_CONF"
propios+=("$tmp/slurmctld.pid")
slurmd -f "$SLURM_CONF"
propios+=("$tmp/slurmd.pid")
for _ in $(seq 100); do
  estado="$(sinfo -h -o %T 2>/dev/null || true)"
  [ "$estado" = "idle" ] && break
  sleep 0.2
done
[ "$estado" = "idle" ] || { echo "Slurm no arrancó (estado: ${estado:-ninguno})" >&2;
  tail -5 "$tmp/slurmctld.log" "$tmp/slurmd.log" >&2; exit 1; }

# The documents.
docs="$tmp/docs"
mkdir -p "$docs/a" "$docs/b"
fijos=(tests/fixtures/sesion/factura.pdf tests/fixtures/sesion/recibo.pdf
       tests/fixtures/sesion/dos-paginas.pdf)
for i in $(seq "$n"); do
  sub=$([ $((i % 2)) -eq 0 ] && echo a || echo b)
  if [ $((i % 3)) -eq 0 ]; then
    convert -size 900x300 xc:white -font DejaVu-Sans -pointsize 28 \
      -annotate +30+60 "Documento $i del archivo\nTotal: $i,50 euros" "$docs/$sub/pagina-$i.png"
  else
    cp "${fijos[$((i % 3))]}" "$docs/$sub/documento-$i.pdf"
  fi
done
campo=(--campo "Total=Total:monto")

# A single run.
"$programa" convertir "$docs" "$tmp/una" --recursivo --formatos pdf,txt,word >/dev/null || true
"$programa" extraer "$docs" --recursivo "${campo[@]}" --json >"$tmp/una.json" || true

# The array: four tasks, each its part.
cat >"$tmp/tarea.sh" <<TAREA
#!/usr/bin/env bash
"$programa" convertir "$docs" "$tmp/partes" --recursivo --formatos pdf,txt,word --parte auto
"$programa" extraer "$docs" --recursivo --campo "Total=Total:monto" --parte auto \
  --salida "$tmp/partes"
exit 0
TAREA
chmod +x "$tmp/tarea.sh"
inicio=$(date +%s)
sbatch --wait --array=0-3 --cpus-per-task=1 --chdir="$tmp" --output="$tmp/tarea-%a.log" \
  "$tmp/tarea.sh" >/dev/null
echo "array de 4 tareas: $(( $(date +%s) - inicio )) s"
"$programa" unir "$tmp/partes" --json >"$tmp/unido.json" || true

fallos=0
while IFS= read -r f; do
  if ! cmp -s "$tmp/una/$f" "$tmp/partes/$f"; then echo "distinto: $f"; fallos=$((fallos + 1)); fi
done < <(cd "$tmp/una" && find . -type f | sort)
otros=$(cd "$tmp/partes" && find . -type f ! -name '*parte-*' ! -path '*parte-*' | sort)
[ "$otros" = "$(cd "$tmp/una" && find . -type f | sort)" ] ||
  { echo "los archivos de salida no son los mismos"; fallos=$((fallos + 1)); }
if ! cmp -s "$tmp/una.json" "$tmp/unido.json"; then
  echo "el lote unido no es el de una sola ejecución:"
  diff "$tmp/una.json" "$tmp/unido.json" | head -20
  fallos=$((fallos + 1))
fi
for k in 0 1 2 3; do grep -h "^Informe\|^Parte" "$tmp/tarea-$k.log" | sed "s/^/tarea $k: /"; done
if [ "$fallos" -eq 0 ]; then
  echo "PASS: $(cd "$tmp/una" && find . -type f | wc -l) archivos y $(grep -c nombreBase "$tmp/una.json") documentos iguales a una sola ejecución"
else
  echo "FAIL: $fallos diferencias"
  exit 1
fi
