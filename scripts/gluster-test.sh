#!/usr/bin/env bash
# Several machines on one card file through a real network file system.
#
#   bash scripts/gluster-test.sh         short round (a few minutes at most)
#   bash scripts/gluster-test.sh long    longer round, then the card workload
#                                        through the mount beside a local file
#   bash scripts/gluster-test.sh short --file-system=0
#                                        the round on the local-disk I/O path,
#                                        to see what the network path mends
#   bash scripts/gluster-test.sh with COMMAND [ARGS]
#                                        runs COMMAND with the volume mounted
#                                        twice, at $MOUNT1 and $MOUNT2
#   BUILD_DIR  build directory (default: build in the repository)
# Words after the round's name go to the round's program
# (tests/multimachine/shared_card_file_test.cpp lists them).
#
# Starts a GlusterFS daemon of its own (working directory, sockets and logs
# in a temporary directory), creates a replica-2 volume with both bricks on
# 127.0.0.2 (glusterd refuses 127.0.0.1 for a brick), mounts it twice with two
# separate FUSE clients, each standing for one machine, and runs programs on
# both mounts at once. The volume and the mounts keep their default options.
# Everything it started is stopped again by its process id, whatever happens.
# Without root or FUSE it says so and skips (exit 0).
set -uo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$repo/build}"
round="${1:-short}"
shift $(($# > 0 ? 1 : 0))

skip() {
  echo "gluster-test: skipped: $*"
  exit 0
}
say() { echo "gluster-test: $*"; }

# The short round keeps the card file small (a few cards a program), where
# a FUSE client may keep the whole file, and kills writers at every third
# write of their changes; the long round lets the file grow, runs a round on
# a file larger than a FUSE client keeps whole, and kills writers at every
# write.
case "$round" in
  short) programs=2 operations=60 cards=4 every=3 limit=300 tests='MachinesThroughTheirOwnMounts*' ;;
  long) programs=3 operations=250 cards=0 every=1 limit=3600 tests='Machines*' ;;
  with) [ $# -gt 0 ] || { echo "usage: $0 with COMMAND [ARGS]" >&2; exit 2; }
        limit=7200 ;;
  *) echo "usage: $0 [short|long|with COMMAND [ARGS]]" >&2; exit 2 ;;
esac

[ "$(id -u)" = 0 ] || skip "needs root to run glusterd and mount FUSE"
[ -c /dev/fuse ] || skip "no /dev/fuse on this machine"
if ! command -v glusterd >/dev/null || ! command -v glusterfs >/dev/null; then
  command -v apt-get >/dev/null || skip "GlusterFS is not installed and there is no apt-get"
  say "installing glusterfs-server and glusterfs-client"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q glusterfs-server glusterfs-client \
    >/dev/null || skip "GlusterFS could not be installed"
fi
# Bricks reach their daemon on its fixed port, so one daemon a machine: one
# round at a time (test suites run side by side share the lock file), and
# none while another glusterd serves this machine.
exec 9>/tmp/quarn-gluster-test.lock
flock -n 9 || skip "another round runs on this machine"
port_taken() { timeout 2 bash -c 'exec 3<>/dev/tcp/127.0.0.2/24007' 2>/dev/null; }
port_taken && skip "port 24007 is taken (another glusterd runs on this machine)"

# The programs, built before anything is started.
[ -f "$build/CMakeCache.txt" ] || cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(--target shared_card_file_tests --target coherence_probe)
[ "$round" = long ] && targets+=(--target card_bench)
cmake --build "$build" -j "$(nproc)" "${targets[@]}" >/dev/null || { echo "gluster-test: build failed"; exit 1; }
program="$build/tests/multimachine/shared_card_file_tests"

work="$(mktemp -d /tmp/quarn-gluster.XXXXXX)"
volume="quarn$$"
host=127.0.0.2
daemon_pid=""
client_pids=()
round_pid=""
sockets_before="$(ls /var/run/gluster/*.socket 2>/dev/null || true)"
cli() {
  timeout 120 gluster --mode=script --glusterd-sock="$work/glusterd.socket" \
    --log-file="$work/log/cli.log" "$@"
}

# Brick paths as gluster names their log files: /a/b -> a-b.
brick_log() { local p="${1#/}"; echo "/var/log/glusterfs/bricks/${p//\//-}.log"; }

teardown() {
  trap - EXIT INT TERM HUP
  # timeout leads a process group of its own: the round and its programs.
  [ -n "$round_pid" ] && kill -TERM -- -"$round_pid" 2>/dev/null && wait "$round_pid" 2>/dev/null
  for m in "$work/m1" "$work/m2"; do
    mountpoint -q "$m" 2>/dev/null && { umount "$m" 2>/dev/null || umount -l "$m"; }
  done
  for pid in "${client_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  if [ -n "$daemon_pid" ]; then
    cli volume stop "$volume" force >/dev/null 2>&1
    cli volume delete "$volume" >/dev/null 2>&1
    # Bricks and the self-heal daemon that a failed stop left running are ours
    # too: their pid files say so.
    for f in /var/run/gluster/vols/"$volume"/*.pid /var/run/gluster/shd/"$volume"/*.pid; do
      [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null
    done
    kill "$daemon_pid" 2>/dev/null
    wait "$daemon_pid" 2>/dev/null
  fi
  rm -rf "/var/run/gluster/vols/$volume" "/var/run/gluster/shd/$volume" "$(brick_log "$work/b1")" "$(brick_log "$work/b2")"
  for s in /var/run/gluster/*.socket; do
    [ -e "$s" ] && ! grep -qxF "$s" <<<"$sockets_before" && rm -f "$s"
  done
  rm -rf "$work"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

mkdir -p "$work"/{wd,log,b1,b2,m1,m2,local}
cat >"$work/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $work/wd
    option glusterd-sockfile $work/glusterd.socket
    option transport-type socket
    option transport.socket.bind-address $host
    option transport.socket.listen-port 24007
    option ping-timeout 0
    option event-threads 1
end-volume
EOF

say "starting glusterd in $work"
# In a session of its own, so that a Ctrl-C reaches only this script, whose
# teardown then stops the volume before the daemon; none of the processes
# started keeps the round's lock file open.
setsid glusterd -N -f "$work/glusterd.vol" -l "$work/log/glusterd.log" 9>&- &
daemon_pid=$!
for _ in $(seq 100); do
  [ -S "$work/glusterd.socket" ] && cli volume list >/dev/null 2>&1 && break
  if ! kill -0 "$daemon_pid" 2>/dev/null; then
    daemon_pid=""
    port_taken && skip "port 24007 was taken while glusterd started"
    echo "gluster-test: glusterd ended"
    tail -n 5 "$work/log/glusterd.log"
    exit 1
  fi
  sleep 0.2
done

fail() {
  echo "gluster-test: $*"
  tail -n 20 "$work"/log/*.log 2>/dev/null
  exit 1
}
cli volume create "$volume" replica 2 "$host:$work/b1" "$host:$work/b2" force >/dev/null \
  || fail "volume create failed"
cli volume start "$volume" >/dev/null || fail "volume start failed"

for n in 1 2; do
  setsid glusterfs -N --volfile-server="$host" --volfile-id="$volume" \
    --log-file="$work/log/mount$n.log" "$work/m$n" 9>&- &
  client_pids+=($!)
done
for n in 1 2; do
  for _ in $(seq 100); do
    [ "$(stat -f -c %T "$work/m$n" 2>/dev/null)" = fuseblk ] && break
    sleep 0.2
  done
  [ "$(stat -f -c %T "$work/m$n" 2>/dev/null)" = fuseblk ] \
    || skip "the FUSE mount did not come up (no FUSE in this container?)"
done
say "volume $volume mounted at $work/m1 and $work/m2"

if [ "$round" = with ]; then
  say "running $*"
  MOUNT1="$work/m1" MOUNT2="$work/m2" timeout "$limit" "$@" 9>&- &
  round_pid=$!
  wait "$round_pid"
  status=$?
  round_pid=""
  exit "$status"
fi

say "$round round: $programs programs on each mount, $operations operations each;"
say "then writers on the first mount killed in their changes, met from the second"
# In the background, so that a signal runs the teardown at once.
timeout "$limit" "$program" --gtest_filter="SharedCardFile.$tests" \
  --directories="$work/m1,$work/m2" --programs="$programs" --operations="$operations" \
  --cards="$cards" --every="$every" --watchers=yes --seconds="$((limit - 30))" "$@" 9>&- &
round_pid=$!
wait "$round_pid"
status=$?
round_pid=""
[ "$status" = 124 ] && say "the round did not end within $limit s"

if [ "$round" = long ] && [ "$status" = 0 ]; then
  say "card workload through the mount"
  (cd "$work" && "$build/bench/card_bench" 200 "$work/m1" 1) || status=1
  say "card workload on a local file"
  (cd "$work" && "$build/bench/card_bench" 200 "$work/local" 1) || status=1
fi
exit "$status"
