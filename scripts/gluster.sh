#!/usr/bin/env bash
# Two "machines" sharing one GlusterFS volume, on this host alone: starts
# glusterd on loopback with a scratch working directory, creates and starts a
# one-brick volume, mounts it through FUSE at two directories, runs a command
# with them, and tears everything down again (no process, mount or state left
# behind), whatever way the command ends.
#
#   scripts/gluster.sh [--caches-off] [COMMAND [ARGS...]]
#
# Without a command it starts an interactive shell with the mounts. The
# command sees:
#   LOTMARA_SHARED_A, LOTMARA_SHARED_B    the two mount points
#   LOTMARA_SHARED_PID_A, ..._PID_B       the FUSE client process of each
#   LOTMARA_SHARED_CONFIG                 "default" or "caches-off"
# (the names the door's shared-directory tests read). With
# LOTMARA_GLUSTER_KEEP_LOGS=DIR the gluster logs are copied there at the end.
# --caches-off turns the client-side caches of the volume off and mounts with
# attribute-timeout=0,entry-timeout=0,negative-timeout=0; without it the volume
# is as "gluster volume create" makes it and the mounts are as mount makes them.
#
# Exit code: the command's, or 77 (and a message saying why) when this machine
# cannot do it: not root, the glusterfs-server/glusterfs-client packages
# missing, no FUSE, no host name that resolves, glusterd or a mount failing.
# Runs are serialised through a lock file: there is one glusterd per host.
set -uo pipefail

config=default
if [ "${1:-}" = "--caches-off" ]; then config=caches-off; shift; fi
[ $# -gt 0 ] || set -- "${SHELL:-/bin/sh}"

skip() {
  echo "gluster: SKIPPED: $*" >&2
  exit 77
}

[ "$(id -u)" -eq 0 ] || skip "needs root (glusterd and FUSE mounts)"
for tool in glusterd gluster glusterfs; do
  command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool not found (install glusterfs-server and glusterfs-client: scripts/deps.sh --test)"
done
if [ ! -c /dev/fuse ]; then
  modprobe fuse >/dev/null 2>&1 || true
  [ -c /dev/fuse ] || skip "no /dev/fuse: this machine cannot mount FUSE"
fi
host=$(hostname)
getent hosts "$host" >/dev/null 2>&1 || skip "host name '$host' does not resolve (glusterd refuses 127.0.0.1 as a brick host)"

exec 9>/run/lotmara-gluster.lock || skip "cannot open /run/lotmara-gluster.lock"
flock -w 900 9 || skip "another run held /run/lotmara-gluster.lock for 15 minutes"

# A run killed outright (a test runner's time-out sends SIGKILL, which no trap
# sees) leaves its daemons, bricks and mounts behind. Holding the lock, this run
# is the only live one, so whatever a run of this script left is cleaned now.
clean_leftovers() {
  local m
  for m in $(awk '$2 ~ "^/tmp/lotmara-gluster-" { print $2 }' /proc/mounts); do
    umount -l "$m" 2>/dev/null || true
  done
  if pgrep -f -- "/tmp/lotmara-gluster-" >/dev/null 2>&1; then
    echo "gluster: stopping what an earlier, killed run left running" >&2
    pkill -f -- "/tmp/lotmara-gluster-" 2>/dev/null || true
    for _ in $(seq 50); do pgrep -f -- "/tmp/lotmara-gluster-" >/dev/null 2>&1 || break; sleep 0.1; done
    pkill -9 -f -- "/tmp/lotmara-gluster-" 2>/dev/null || true
  fi
  rm -rf /var/run/gluster/vols/lotmara[0-9]* /tmp/lotmara-gluster-?????? 2>/dev/null || true
}
clean_leftovers

work=$(mktemp -d /tmp/lotmara-gluster-XXXXXX)
sockets_before=$(ls /var/run/gluster/*.socket 2>/dev/null)
volume="lotmara$$"
glusterd_pid=""
client_pids=()
mounts=("$work/a" "$work/b")

log() { echo "gluster: $*" >&2; }

cli() { timeout 60 gluster --mode=script "$@"; }

teardown() {
  local rc=$?
  trap - EXIT INT TERM HUP
  # A mount whose client died answers nothing (not even mountpoint), so the
  # mount table says what to unmount.
  for m in "${mounts[@]}"; do
    if awk -v m="$m" '$2 == m { found = 1 } END { exit !found }' /proc/mounts; then
      umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
    fi
  done
  for pid in "${client_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  if [ -n "$glusterd_pid" ]; then
    cli volume stop "$volume" force >/dev/null 2>&1 || true
    cli volume delete "$volume" >/dev/null 2>&1 || true
    # The brick process outlives a failed stop; it is ours by its pid file.
    for pidfile in "$work"/glusterd/vols/"$volume"/run/*.pid; do
      [ -f "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
    done
    kill "$glusterd_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$glusterd_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$glusterd_pid" 2>/dev/null || true
  fi
  for pid in "${client_pids[@]}"; do
    for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ -n "${LOTMARA_GLUSTER_KEEP_LOGS:-}" ]; then
    mkdir -p "$LOTMARA_GLUSTER_KEEP_LOGS" && cp -r "$work/log" "$LOTMARA_GLUSTER_KEEP_LOGS/" 2>/dev/null
  fi
  # What glusterd and the brick left outside the scratch directory.
  for sock in /var/run/gluster/*.socket; do
    [ -S "$sock" ] && ! grep -qxF "$sock" <<<"$sockets_before" && rm -f "$sock"
  done
  local brick_log=${work#/}
  rm -rf "/var/run/gluster/vols/$volume" "/var/log/glusterfs/bricks/${brick_log//\//-}-brick.log" 2>/dev/null
  rm -rf "$work" 2>/dev/null || true
  exit "$rc"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fail_skip() {
  log "$1; last lines of the logs:"
  tail -n 5 "$work"/log/*.log 2>/dev/null >&2
  skip "$1"
}

mkdir -p "$work/glusterd" "$work/brick" "$work/log" "${mounts[@]}"
cat >"$work/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $work/glusterd
    option transport-type socket
    option transport.socket.listen-port 24007
    option ping-timeout 0
    option event-threads 1
end-volume
EOF

if cli volume list >/dev/null 2>&1; then
  skip "a glusterd not started by this script is already running here"
fi
# The daemons must not inherit the lock's descriptor: one left running by a
# killed run would hold the lock for ever.
glusterd -N -f "$work/glusterd.vol" --log-file="$work/log/glusterd.log" 9>&- &
glusterd_pid=$!
for _ in $(seq 100); do
  cli volume list >/dev/null 2>&1 && break
  kill -0 "$glusterd_pid" 2>/dev/null || fail_skip "glusterd did not start"
  sleep 0.2
done
cli volume list >/dev/null 2>&1 || fail_skip "glusterd does not answer"

cli volume create "$volume" "$host:$work/brick" force >"$work/log/create.log" 2>&1 ||
  fail_skip "the volume could not be created ($(cat "$work/log/create.log"))"
mount_options=()
if [ "$config" = caches-off ]; then
  for x in write-behind io-cache read-ahead quick-read stat-prefetch open-behind readdir-ahead; do
    cli volume set "$volume" "performance.$x" off >/dev/null || fail_skip "cannot turn performance.$x off"
  done
  mount_options=(--attribute-timeout=0 --entry-timeout=0 --negative-timeout=0)
fi
cli volume start "$volume" >"$work/log/start.log" 2>&1 ||
  fail_skip "the volume could not be started ($(cat "$work/log/start.log"))"

# Each mount is its own FUSE client process, started directly (as
# mount.glusterfs would) so that its pid is known: a test kills one to lose a
# "machine".
names=(A B)
for i in 0 1; do
  glusterfs --volfile-server="$host" --volfile-id="$volume" "${mount_options[@]}" \
    --process-name=fuse -p "$work/client$i.pid" --log-file="$work/log/client$i.log" \
    "${mounts[$i]}" 9>&- || fail_skip "mounting through FUSE failed"
  for _ in $(seq 100); do
    [ -s "$work/client$i.pid" ] && mountpoint -q "${mounts[$i]}" && break
    sleep 0.1
  done
  mountpoint -q "${mounts[$i]}" || fail_skip "the FUSE mount did not appear at ${mounts[$i]}"
  pid=$(cat "$work/client$i.pid")
  client_pids+=("$pid")
  export "LOTMARA_SHARED_${names[$i]}=${mounts[$i]}" "LOTMARA_SHARED_PID_${names[$i]}=$pid"
done
# The volume answers through both mounts.
for _ in $(seq 50); do
  touch "${mounts[0]}/.ready" 2>/dev/null && [ -e "${mounts[1]}/.ready" ] && break
  sleep 0.2
done
[ -e "${mounts[1]}/.ready" ] || fail_skip "a file made through one mount is not seen through the other"
rm -f "${mounts[0]}/.ready"
export LOTMARA_SHARED_CONFIG=$config
log "volume $volume ($config) on $host, mounted at ${mounts[*]}"

"$@" 9>&-
