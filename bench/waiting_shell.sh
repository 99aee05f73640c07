# Sourced by the benchmarks that serve from a running launcher: a browser
# shell that tells the launcher's start URL and stays until told to go, so
# the launcher keeps serving for as long as the benchmark needs.

# waiting_shell_install INSTALL WORK: puts the shell in INSTALL's runtime
# folder; it reports to, and waits on, files in WORK. The launcher must
# run with MF_BENCH_WORK=WORK in its environment.
waiting_shell_install() {
  local install=$1 work=$2
  mkdir -p "$install/runtime/Release"
  mkfifo "$work/shell-fifo"
  cat >"$install/runtime/Release/cefclient.exe" <<'SHELL'
#!/bin/sh
printf '%s\n' "$@" >"$MF_BENCH_WORK/shell-args.tmp"
mv "$MF_BENCH_WORK/shell-args.tmp" "$MF_BENCH_WORK/shell-args"
read -r _ <"$MF_BENCH_WORK/shell-fifo"
SHELL
  chmod 755 "$install/runtime/Release/cefclient.exe"
}

# waiting_shell_port WORK PID SECONDS: prints the port of the start URL
# once the shell has it; fails when launcher PID ends first or SECONDS pass.
waiting_shell_port() {
  local work=$1 pid=$2 seconds=$3 i port
  for ((i = 0; i < seconds * 20; i++)); do
    [[ -e $work/shell-args ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  port=$(sed -n 's|^--url=http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' \
    "$work/shell-args" 2>/dev/null)
  [[ -n $port ]] || { echo "no start URL from the launcher" >&2; return 1; }
  echo "$port"
}

# waiting_shell_release WORK: the shell ends, and with it the launcher.
waiting_shell_release() {
  timeout 5 bash -c 'echo stop >"$1"' _ "$1/shell-fifo" || true
}
