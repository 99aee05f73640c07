# Sourced by the benchmarks that measure the Linux Release launcher.

# release_build BUILD_DIR [TARGET...]: configures and builds the launcher,
# or the targets named, there (made when missing, as in a fresh clone),
# logging to BUILD_DIR.log; on failure prints the log's end and returns 1.
release_build() {
  local build=$1
  shift
  local targets=("${@:-marrowfields}")
  local log=$build.log
  mkdir -p "$build"
  if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
           -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc &&
         cmake --build "$build" -j 6 --target "${targets[@]}"; } >"$log" 2>&1; then
    tail -50 "$log" >&2
    echo "the Release build failed (log: $log)" >&2
    return 1
  fi
}
