#!/usr/bin/env bash
# Side by side: the Release launcher's local server against the floor (our
# own minimal thread-per-connection server, bench/floor_server_posix.cc)
# and Debian's nginx (one worker, and as many workers as the server's
# cores) on the same game folder, all with keep-alive and sendfile,
# measured from outside by wrk: requests per second, server CPU and system
# calls per GET (perf's count of system call entries while wrk runs), and
# ours as a ratio of each. Prints figures and asserts nothing; CI does not
# run it.
#
#   bash bench/compare.sh
#
# Settings, from the environment:
#   MF_BENCH_PASSES       passes over every server and figure (default 2)
#   MF_BENCH_SECONDS      length of each wrk run (default 5)
#   MF_BENCH_GETS         keep-alive GETs counted under strace (default 2000)
#   MF_BENCH_SERVER_CPUS  cores for the servers, taskset list (default: the
#                         lower half of the machine; "" for no pinning)
#   MF_BENCH_CLIENT_CPUS  cores for wrk (default: the upper half)
#   MF_BENCH_KEEP         1 keeps the work folder and the logs
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=bench/waiting_shell.sh
source bench/waiting_shell.sh
# shellcheck source=bench/release_build.sh
source bench/release_build.sh
root=$PWD
passes=${MF_BENCH_PASSES:-2}
seconds=${MF_BENCH_SECONDS:-5}
gets=${MF_BENCH_GETS:-2000}
cores=$(nproc)
if ((cores >= 4)); then
  half=$((cores / 2))
  server_cpus=${MF_BENCH_SERVER_CPUS-0-$((half - 1))}
  client_cpus=${MF_BENCH_CLIENT_CPUS-$half-$((cores - 1))}
else
  server_cpus=${MF_BENCH_SERVER_CPUS-}
  client_cpus=${MF_BENCH_CLIENT_CPUS-}
fi

bash scripts/install-deps.sh --bench

# --- The Release launcher -------------------------------------------------
build=$root/build/bench-release
release_build "$build" marrowfields floor_server

# --- A work folder of its own: the install, the profile, nginx's prefix ---
work=$(mktemp -d /tmp/mf-compare.XXXXXX)
# nginx's workers drop to an unprivileged user and must read the game.
chmod 755 "$work"
pids=()
cleanup() {
  local pid
  # The shell's going ends the launcher as a player's closing would.
  if [[ -n ${launcher_pid:-} ]] && kill -0 "$launcher_pid" 2>/dev/null; then
    waiting_shell_release "$work"
    timeout 10 tail --pid="$launcher_pid" -f /dev/null || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ ${MF_BENCH_KEEP:-} == 1 ]]; then
    echo "kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

install=$work/install
game=$install/game
mkdir -p "$game" "$install/runtime/Release" "$work/appdata" "$work/results"
cp "$build/launcher/marrowfields" "$install/marrowfields"
printf '<!doctype html><title>bench</title>\n' >"$game/index.html"
head -c 3072 /dev/urandom >"$game/small.5e1f.js"
head -c 204800 /dev/urandom >"$game/medium.5e1f.png"
head -c 16777216 /dev/urandom >"$game/big.5e1f.bin"
chmod -R a+rX "$install"
small=/small.5e1f.js
big=/big.5e1f.bin
range_header="Range: bytes=1048576-1114111"

waiting_shell_install "$install" "$work"

# Command prefixes, so that $! is the server itself.
pin_server=() pin_client=()
[[ -n $server_cpus ]] && pin_server=(taskset -c "$server_cpus")
[[ -n $client_cpus ]] && pin_client=(taskset -c "$client_cpus")

MF_BENCH_WORK=$work AppData=$work/appdata \
  "${pin_server[@]}" "$install/marrowfields" --offline >"$work/launcher.log" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")
ours_port=$(waiting_shell_port "$work" "$launcher_pid" 10) ||
  { cat "$work/launcher.log"; exit 1; }

# --- The floor: the least a thread-per-connection server does -------------
"${pin_server[@]}" "$build/bench/floor_server" "$work/floor-port" "$game" \
  >"$work/floor.log" 2>&1 &
pids+=("$!")
floor_pid=$!
for ((i = 0; i < 200; i++)); do
  [[ -s $work/floor-port ]] && break
  sleep 0.05
done

# --- nginx, from its own prefix, never the system's configuration ---------
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
server_core_count=$(python3 -c "import os; print(len(os.sched_getaffinity(0)))")
if [[ -n $server_cpus ]]; then
  server_core_count=$(taskset -c "$server_cpus" python3 -c "import os; print(len(os.sched_getaffinity(0)))")
fi

declare -A port pid_of
port[ours]=$ours_port
pid_of[ours]=$launcher_pid
port[floor]=$(cat "$work/floor-port")
pid_of[floor]=$floor_pid

start_nginx() {
  local name=$1 workers=$2 prefix=$work/$1
  mkdir -p "$prefix/logs" "$prefix/temp"
  port[$name]=$(free_port)
  cat >"$prefix/nginx.conf" <<EOF
worker_processes $workers;
daemon off;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_timeout 65;
  keepalive_requests 100000000;
  client_body_temp_path $prefix/temp/body;
  proxy_temp_path $prefix/temp/proxy;
  fastcgi_temp_path $prefix/temp/fastcgi;
  uwsgi_temp_path $prefix/temp/uwsgi;
  scgi_temp_path $prefix/temp/scgi;
  types { text/javascript js; image/png png; application/octet-stream bin; text/html html; }
  server {
    listen 127.0.0.1:${port[$name]};
    root $game;
  }
}
EOF
  "${pin_server[@]}" nginx -p "$prefix" -e "$prefix/logs/error.log" \
    -c "$prefix/nginx.conf" >"$prefix/logs/stdout.log" 2>&1 &
  pid_of[$name]=$!
  pids+=("$!")
}
start_nginx nginx1 1
start_nginx nginxN "$server_core_count"

# Waits until the server answers the small file with 200.
for name in ours floor nginx1 nginxN; do
  for ((i = 0; i < 200; i++)); do
    code=$(curl -s -o /dev/null -w '%{http_code}' \
      "http://127.0.0.1:${port[$name]}$small" 2>/dev/null || true)
    [[ $code == 200 ]] && break
    sleep 0.05
  done
  [[ $code == 200 ]] || { echo "$name does not serve $small ($code)" >&2; exit 1; }
done

# --- Measuring ------------------------------------------------------------
# A server's processes: nginx's master and its workers.
server_pids() {
  echo "${pid_of[$1]}"
  pgrep -P "${pid_of[$1]}" || true
}
# utime+stime of all of them, in clock ticks.
cpu_ticks() {
  local total=0 p fields
  for p in $(server_pids "$1"); do
    fields=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null) || continue
    read -r -a f <<<"$fields"
    total=$((total + f[11] + f[12]))
  done
  echo "$total"
}
# Resident memory as PSS: the pages nginx's workers share count once
# between them, not once for each.
pss_kib() {
  local total=0 p kib
  for p in $(server_pids "$1"); do
    kib=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}
tick_us=$((1000000 / $(getconf CLK_TCK)))

# wrk prints one line of its own totals through this script.
cat >"$work/report.lua" <<'EOF'
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("MFBENCH %d %d %d %d\n", summary.requests,
    summary.bytes, summary.duration,
    e.connect + e.read + e.write + e.status + e.timeout))
end
EOF

client_core_count=$cores
[[ -n $client_cpus ]] &&
  client_core_count=$(taskset -c "$client_cpus" python3 -c "import os; print(len(os.sched_getaffinity(0)))")

results=$work/results/figures.tsv
: >"$results"
record() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$results"; }

# run_wrk PASS SERVER FIGURE CONNECTIONS PATH [HEADER]
run_wrk() {
  local pass=$1 name=$2 figure=$3 conns=$4 path=$5 header=${6:-}
  local threads=$((conns < client_core_count ? conns : client_core_count))
  ((threads > 8)) && threads=8
  local args=(-t "$threads" -c "$conns" -d "${seconds}s" -s "$work/report.lua"
    -H "Host: 127.0.0.1:${port[$name]}")
  [[ -n $header ]] && args+=(-H "$header")
  local before after out
  # At 6 and 64 connections perf also counts the server's system calls
  # and context switches (a server that sleeps between requests pays a
  # wake-up for each one). Counting entries costs the server next to
  # nothing, unlike strace, so it runs with the CPU figures.
  local perf_out=$work/results/perf-$name-$figure-$pass.txt perf_pid=""
  if [[ $figure == c6 || $figure == c64 ]] && command -v perf >/dev/null; then
    local pids
    pids=$(server_pids "$name" | paste -sd,)
    perf stat -x, -e context-switches,raw_syscalls:sys_enter -p "$pids" \
      -o "$perf_out" 2>/dev/null &
    perf_pid=$!
    sleep 0.3  # attached before the first request
  fi
  before=$(cpu_ticks "$name")
  out=$("${pin_client[@]}" wrk "${args[@]}" "http://127.0.0.1:${port[$name]}$path")
  after=$(cpu_ticks "$name")
  if [[ -n $perf_pid ]]; then
    kill -INT "$perf_pid"
    wait "$perf_pid" || true
  fi
  local line
  line=$(grep '^MFBENCH' <<<"$out")
  read -r _ requests bytes duration errors <<<"$line"
  ((errors == 0)) || echo "  $name $figure: $errors socket or status errors" >&2
  local rps cpu
  rps=$(python3 -c "print($requests / ($duration / 1e6))")
  cpu=$(python3 -c "print(($after - $before) * $tick_us / max($requests, 1))")
  case $figure in
    big) record "$pass" "$name" "big MiB/s (6 conns)" \
      "$(python3 -c "print($bytes / 1048576 / ($duration / 1e6))")" ;;
    range) record "$pass" "$name" "64 KiB range req/s (6 conns)" "$rps" ;;
    *) record "$pass" "$name" "req/s, 3 KB, $conns conns" "$rps" ;;
  esac
  [[ $figure == c6 ]] && record "$pass" "$name" "CPU us/req, 3 KB, 6 conns" "$cpu"
  if [[ -n $perf_pid ]]; then
    local switches calls
    switches=$(awk -F, '$3 == "context-switches" {print $1}' "$perf_out")
    calls=$(awk -F, '$3 == "raw_syscalls:sys_enter" {print $1}' "$perf_out")
    [[ $calls =~ ^[0-9]+$ ]] && record "$pass" "$name" \
      "syscalls/req, 3 KB, $conns conns" "$(python3 -c "print($calls / max($requests, 1))")"
    [[ $switches =~ ^[0-9]+$ ]] && record "$pass" "$name" \
      "context switches/req, $conns conns" "$(python3 -c "print($switches / max($requests, 1))")"
  fi
  [[ $figure == c64 ]] && record "$pass" "$name" "CPU us/req, 3 KB, 64 conns" "$cpu"
  echo "  pass $pass $name $figure: $rps req/s, cpu $cpu us/req" >&2
}

# System calls of every thread of the server while one keep-alive
# connection makes a fixed number of GETs.
count_syscalls() {
  local pass=$1 name=$2 out=$work/results/strace-$2-$1.txt
  local attach=() p
  for p in $(server_pids "$name"); do attach+=(-p "$p"); done
  strace -f -c -o "$out" "${attach[@]}" 2>/dev/null &
  local strace_pid=$!
  sleep 1  # strace attaches before the first GET
  "${pin_client[@]}" python3 bench/keepalive_gets.py "${port[$name]}" "$small" "$gets"
  sleep 0.5
  kill -INT "$strace_pid"
  wait "$strace_pid" || true
  local calls
  calls=$(awk '$NF == "total" {print $4}' "$out")
  record "$pass" "$name" "syscalls per keep-alive GET" \
    "$(python3 -c "print(${calls:-0} / $gets)")"
}

# Resident memory idle and with 64 idle keep-alive connections that each
# made one request.
measure_memory() {
  local pass=$1 name=$2
  local idle
  idle=$(pss_kib "$name")
  record "$pass" "$name" "PSS MiB, idle" "$(python3 -c "print($idle / 1024)")"
  PYTHONPATH=bench python3 - "${port[$name]}" "$small" "$work/results/held-$name" <<'EOF' &
import socket, sys, time, os
from keepalive_gets import get
port, path, flag = int(sys.argv[1]), sys.argv[2], sys.argv[3]
socks = []
for _ in range(64):
    s = socket.create_connection(("127.0.0.1", port))
    get(s, port, path)
    socks.append(s)
open(flag, "w").close()
deadline = time.time() + 30
while os.path.exists(flag) and time.time() < deadline:
    time.sleep(0.05)
EOF
  local holder=$!
  for ((i = 0; i < 400; i++)); do
    [[ -e $work/results/held-$name ]] && break
    sleep 0.05
  done
  sleep 0.5
  local held
  held=$(pss_kib "$name")
  rm -f "$work/results/held-$name"
  wait "$holder" || true
  record "$pass" "$name" "PSS MiB, 64 idle conns" "$(python3 -c "print($held / 1024)")"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $cores cores;" \
  "servers on cpus '${server_cpus:-all}', wrk on '${client_cpus:-all}'" >&2
servers=(ours floor nginx1 nginxN)
for ((pass = 1; pass <= passes; pass++)); do
  for figure in c1 c6 c64 big range; do
    for name in "${servers[@]}"; do
      case $figure in
        c1) run_wrk "$pass" "$name" c1 1 "$small" ;;
        c6) run_wrk "$pass" "$name" c6 6 "$small" ;;
        c64) run_wrk "$pass" "$name" c64 64 "$small" ;;
        big) run_wrk "$pass" "$name" big 6 "$big" ;;
        # The floor answers no ranges.
        range) [[ $name == floor ]] ||
          run_wrk "$pass" "$name" range 6 "$big" "$range_header" ;;
      esac
    done
  done
  for name in "${servers[@]}"; do count_syscalls "$pass" "$name"; done
  for name in "${servers[@]}"; do measure_memory "$pass" "$name"; done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo
echo "bench/compare.sh: $passes passes, ${seconds} s per wrk run, $gets GETs under strace;"
echo "load $load_after (1, 5, 15 min) on $cores cores; servers on cpus" \
  "'${server_cpus:-all}', wrk on '${client_cpus:-all}'; nginx auto = $server_core_count workers"
python3 - "$results" <<'EOF'
import sys, collections, statistics
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
values = collections.defaultdict(dict)   # (figure, server) -> {pass: value}
figures = []
for p, server, figure, value in rows:
    values[(figure, server)][int(p)] = float(value)
    if figure not in figures:
        figures.append(figure)

def fmt(v):
    if v >= 10000: return f"{v/1000:.1f}k"
    if v >= 100: return f"{v:.0f}"
    if v < 0.1: return f"{v:.4f}"
    return f"{v:.2f}" if v < 10 else f"{v:.1f}"

def cell(figure, server):
    vs = list(values[(figure, server)].values())
    if not vs: return "-"
    m = statistics.mean(vs)
    spread = (max(vs) - min(vs)) / 2 / m * 100 if m else 0
    return f"{fmt(m)} ±{spread:.0f}%"

def ratio(figure, other):
    ours, them = values[(figure, "ours")], values[(figure, other)]
    rs = [ours[p] / them[p] for p in ours if p in them and them[p]]
    # A ratio to next to nothing says nothing the two values do not.
    if not rs or max(rs) > 100: return "-"
    return f"{statistics.mean(rs):.2f} ({min(rs):.2f}-{max(rs):.2f})"

head = ["figure", "ours", "floor", "nginx 1 worker", "nginx auto",
        "ours/floor", "ours/1 worker", "ours/auto"]
table = [head] + [[f, cell(f, "ours"), cell(f, "floor"), cell(f, "nginx1"),
                   cell(f, "nginxN"), ratio(f, "floor"), ratio(f, "nginx1"),
                   ratio(f, "nginxN")] for f in figures]
widths = [max(len(r[i]) for r in table) for i in range(len(head))]
for i, r in enumerate(table):
    print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
    if i == 0:
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
print("\nvalues: mean of the passes ±half their range; ratios: mean of the"
      " per-pass ratios (lowest-highest)")
EOF

# The system calls of one keep-alive GET, by name, from the last pass.
echo
echo "system calls per keep-alive GET, by name (last pass):"
for name in "${servers[@]}"; do
  printf '  %-7s' "$name"
  awk -v n="$gets" '$NF != "total" && $NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ {
      c = $4 / n; if (c >= 0.05) printf " %s %.2f", $NF, c }' \
    "$work/results/strace-$name-$passes.txt"
  echo
done
