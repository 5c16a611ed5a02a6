#!/usr/bin/env bash
# Times one hook event, start to finish, as Claude Code pays for it on every hook of every tool call:
#   brindlex-hook event  <  the event's JSON
#   curl doing the same POST (same headers, same body)
#   /bin/true            (the cost of starting any process)
# all against one stand-in hook server that answers 204, in one hyperfine run; then prints the
# hook command's time as a ratio of curl's (goal: at most 0.3) and of /bin/true's (goal: at most 2).
#
# Usage: bench/hook/run.sh [build-dir]   (default: build/normal; needs the targets brindlex-hook and
#        brindlex-hook-bench-server, hence a build with VESK_BENCH on)
# HOOK_BENCH_RUNS sets the number of runs of each command (default 500).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$root/build/normal}" && pwd)
runs=${HOOK_BENCH_RUNS:-500}
hook=$build/brindlex-hook/brindlex-hook
server=$build/bench/hook/brindlex-hook-bench-server
body=$root/testdata/claude-code/hooks/post-tool-use-write.json

for tool in hyperfine curl; do
  if ! command -v "$tool" >/dev/null; then
    echo "run.sh: $tool is missing (scripts/setup installs it)" >&2
    exit 1
  fi
done
for program in "$hook" "$server"; do
  if [ ! -x "$program" ]; then
    echo "run.sh: $program is missing; build it with" >&2
    echo "  cmake --build $build --target brindlex-hook brindlex-hook-bench-server" >&2
    exit 1
  fi
done

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$server" >"$work/port" &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  sleep 0.05
done
port=$(head -n 1 "$work/port")
if [ -z "$port" ]; then
  echo "run.sh: the stand-in server did not start" >&2
  exit 1
fi

# The hook command finds the server through hook.json below HOME, as it does under Claude Code.
token=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
config_dir="$work/home/.local/state/brindlex"
mkdir -p "$config_dir"
printf '{"port":%s,"token":"%s"}' "$port" "$token" >"$config_dir/hook.json"
url="http://127.0.0.1:$port/v1/event"

# Both clients must reach the server for the comparison to mean anything.
HOME="$work/home" "$hook" event <"$body"
status=$(curl -q -s -o /dev/null -w '%{http_code}' --noproxy '*' -X POST \
  -H "x-vesk-token: $token" -H 'content-type: application/json' --data-binary "@$body" "$url")
if [ "$status" != 204 ]; then
  echo "run.sh: curl got status $status from the stand-in server" >&2
  exit 1
fi

# The hook command needs its input on standard input, so every command runs through the shell;
# hyperfine subtracts the shell's own start-up from each.
HOME="$work/home" hyperfine --warmup 50 --runs "$runs" --export-csv "$work/times.csv" \
  --command-name true '/bin/true' \
  --command-name curl "curl -q -s -o /dev/null --noproxy '*' -X POST -H 'x-vesk-token: $token' -H 'content-type: application/json' --data-binary '@$body' '$url'" \
  --command-name brindlex-hook "'$hook' event <'$body'"

awk -F, '
  NR > 1 { mean[$1] = $2 }
  END {
    printf "\nmean wall time: brindlex-hook %.2f ms, curl %.2f ms, /bin/true %.2f ms\n",
      mean["brindlex-hook"] * 1000, mean["curl"] * 1000, mean["true"] * 1000
    printf "brindlex-hook / curl      = %.2f (goal: at most 0.3)\n", mean["brindlex-hook"] / mean["curl"]
    printf "brindlex-hook / /bin/true = %.2f (goal: at most 2)\n", mean["brindlex-hook"] / mean["true"]
  }' "$work/times.csv"
