#!/usr/bin/env bash
# A throwaway MariaDB Galera cluster of three nodes behind HAProxy, all on the loopback with free ports:
# clients reach the proxy and the nodes on 127.0.0.1, and node N's Galera traffic has a loopback
# address of its own, 127.H.L.N where H*256+L is the proxy's port, so unique to this cluster. Galera
# binds its links to that address, so that a test can cut one node off from the others by it without
# touching another cluster's. The nodes run without TLS.
#   cluster.sh                 installs what is missing, builds employee-client, starts a cluster with
#                              200 sample employees and opens the window on it through the proxy (on a
#                              private Xvfb when there is no display); Ctrl+C or closing the window
#                              stops everything
#   cluster.sh start DIR [ROWS]  the cluster in DIR: nodes DIR/node1..3 (rsync SST), HAProxy with the
#                              configuration made from packaging/haproxy.cfg.sample, database ec_test
#                              with table employee (ROWS rows, default 0), account ec_user with a
#                              random password; facts in DIR/cluster.env, a connection definition
#                              through the proxy in DIR/DbConnectionDefs.ini (mode 600)
#   cluster.sh kill DIR N      kills node N with SIGKILL, as a crash does, and waits until it is gone
#   cluster.sh rejoin DIR N    starts a stopped or killed node N again at its recovered position, so
#                              that it catches up by IST; returns when it is Synced
#   cluster.sh sql DIR N [SQL] runs SQL (or standard input) on node N as root, tab-separated output
#   cluster.sh stop DIR        stops HAProxy and the nodes by their pids and removes DIR; idempotent
# As root the nodes run as the mysql user (the rsync SST fails as root), so DIR must be reachable by it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

die() { echo "cluster.sh: $*" >&2; exit 1; }

# Faster failover than Galera's defaults (about 5 s): a silent node is suspected after 2 s and
# evicted after 3 s.
evs_options="evs.suspect_timeout=PT2S;evs.inactive_timeout=PT3S;evs.keepalive_period=PT0.5S;evs.inactive_check_period=PT0.5S"
provider=/usr/lib/galera/libgalera_smm.so

free_ports() {   # COUNT distinct free loopback ports, one a line
  python3 - "$1" <<'PY'
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket(); s.bind(("127.0.0.1", 0)); held.append(s)
for s in held: print(s.getsockname()[1])
PY
}

# A zombie or a recycled pid must not count as ours.
alive() {
  local pid=$1 marker=$2 state
  [[ -n $pid && -r /proc/$pid/stat ]] || return 1
  state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || return 1
  [[ $state != Z ]] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "$marker"
}

stop_owned() {   # PID MARKER SECONDS: TERM, a bounded wait, then KILL
  local pid=$1 marker=$2 i
  alive "$pid" "$marker" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < $3 * 10; i++)); do alive "$pid" "$marker" || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  for ((i = 0; i < 50; i++)); do alive "$pid" "$marker" || return 0; sleep 0.1; done
  die "pid $pid would not stop"
}

load_env() {
  local dir=$1
  [[ -s $dir/cluster.env ]] || die "$dir holds no cluster (no cluster.env)"
  # shellcheck disable=SC1091
  source "$dir/cluster.env"
}

galera_address() { eval echo "\$EC_CLUSTER_NODE${1}_GALERA_ADDRESS"; }

node_pid() { tr -dc 0-9 <"$1/node$2/launch.pid" 2>/dev/null || true; }

root_sql() {   # DIR N ARGS...: the mariadb client as root on node N's socket
  local dir=$1 n=$2
  shift 2
  mariadb --no-defaults --skip-ssl --socket="$dir/node$n/mysqld.sock" -uroot --batch --skip-column-names "$@"
}

local_state() { root_sql "$1" "$2" --connect-timeout=2 -e "SHOW GLOBAL STATUS LIKE 'wsrep_local_state'" 2>/dev/null | cut -f2; }

members() {
  local m all=()
  for m in 1 2 3; do all+=("$(galera_address "$m"):$(eval echo "\$EC_CLUSTER_NODE${m}_GALERA_PORT")"); done
  (IFS=,; echo "gcomm://${all[*]}")
}

# Starts node N (its ports from cluster.env); extra mariadbd arguments follow. Waits until it is Synced.
launch_node() {
  local dir=$1 n=$2 pid i
  shift 2
  local node=$dir/node$n port gport iport sport gaddress
  gaddress=$(galera_address "$n")
  port=$(eval echo "\$EC_CLUSTER_NODE${n}_PORT")
  gport=$(eval echo "\$EC_CLUSTER_NODE${n}_GALERA_PORT")
  iport=$(eval echo "\$EC_CLUSTER_NODE${n}_IST_PORT")
  sport=$(eval echo "\$EC_CLUSTER_NODE${n}_SST_PORT")
  # The node writes its log itself, as its own user.
  : >"$node/mariadbd.log"
  chown "$EC_CLUSTER_OS_USER" "$node/mariadbd.log"
  mariadbd --no-defaults --user="$EC_CLUSTER_OS_USER" --datadir="$node/data" \
    --bind-address=127.0.0.1 --port="$port" --socket="$node/mysqld.sock" \
    --pid-file="$node/mariadbd.pid" --log-error="$node/mariadbd.log" --tmpdir="$node/tmp" \
    --skip-name-resolve --performance-schema=OFF --skip-log-bin --skip-ssl \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=0 --innodb-autoinc-lock-mode=2 \
    --binlog-format=ROW --default-storage-engine=InnoDB \
    --wsrep-on=ON --wsrep-provider="$provider" --wsrep-cluster-name=employee-client \
    --wsrep-cluster-address="$(members)" --wsrep-node-name="node$n" \
    --wsrep-node-address="$gaddress:$gport" --wsrep-sst-method=rsync \
    --wsrep-sst-receive-address="127.0.0.1:$sport" \
    --wsrep-provider-options="gmcast.listen_addr=tcp://$gaddress:$gport;ist.recv_addr=127.0.0.1:$iport;gcache.size=32M;$evs_options" \
    "$@" </dev/null >>"$node/stdout.log" 2>&1 &
  pid=$!
  echo "$pid" >"$node/launch.pid"
  for ((i = 0; i < 1200; i++)); do   # 120 s for the node to join and catch up
    kill -0 "$pid" 2>/dev/null || { tail -n 30 "$node/mariadbd.log" >&2; die "node $n ended while starting (log: $node/mariadbd.log)"; }
    [[ $(local_state "$dir" "$n") == 4 ]] && return 0
    sleep 0.1
  done
  tail -n 30 "$node/mariadbd.log" >&2
  die "node $n did not reach Synced in 120 s (log: $node/mariadbd.log)"
}

# The position a node stopped at, as InnoDB recovery finds it, so that it rejoins by IST.
recovered_position() {
  local dir=$1 n=$2 node=$1/node$2 position
  : >"$node/recover.log"
  chown "$EC_CLUSTER_OS_USER" "$node/recover.log"
  mariadbd --no-defaults --user="$EC_CLUSTER_OS_USER" --datadir="$node/data" --tmpdir="$node/tmp" \
    --socket="$node/recover.sock" --skip-networking --log-error="$node/recover.log" \
    --innodb-buffer-pool-size=64M --wsrep-on=ON --wsrep-provider="$provider" --wsrep-recover \
    --wsrep-cluster-address="$(members)" --binlog-format=ROW \
    </dev/null >>"$node/stdout.log" 2>&1 || true
  position=$(sed -n 's/.*WSREP: Recovered position: *\([0-9a-f-]*:-\{0,1\}[0-9]*\).*/\1/p' "$node/recover.log" | tail -n 1)
  echo "$position"
}

write_haproxy_config() {
  local dir=$1 hp=$1/haproxy n
  mkdir -p "$hp"
  # The check as the package installs it, given the account through a wrapper: HAProxy clears the
  # environment of its checks.
  # skip-ssl: the nodes have no TLS, and a MariaDB 11.4 or later client insists on it unless told.
  printf '[client]\nuser=%s\npassword=%s\nskip-ssl\n' "$EC_CLUSTER_CHECK_USER" "$EC_CLUSTER_CHECK_PASSWORD" >"$hp/check.cnf"
  chmod 600 "$hp/check.cnf"
  printf '#!/bin/sh\nGALERA_CHECK_DEFAULTS=%q exec %q "$@"\n' "$hp/check.cnf" "$root/packaging/galera-check" >"$hp/check"
  chmod 700 "$hp/check"
  # The shipped sample with this cluster's addresses, the wrapper, and the log on standard error.
  {
    sed -e "s|^\( *log\) /dev/log |\1 stderr format raw |" \
        -e "s|^\( *bind\) .*|\1 127.0.0.1:$EC_CLUSTER_PROXY_PORT|" \
        -e "s|^\( *external-check command\) .*|\1 $hp/check|" \
        -e '/^ *server node[0-9]/d' "$root/packaging/haproxy.cfg.sample"
    for n in 1 2 3; do
      printf '    server node%d 127.0.0.1:%s check%s\n' "$n" "$(eval echo "\$EC_CLUSTER_NODE${n}_PORT")" \
        "$( ((n == 1)) || echo ' backup')"
    done
  } >"$hp/haproxy.cfg"
  haproxy -c -q -f "$hp/haproxy.cfg" || die "HAProxy refuses $hp/haproxy.cfg"
}

start_haproxy() {
  local dir=$1 hp=$1/haproxy i
  haproxy -db -f "$hp/haproxy.cfg" </dev/null >>"$hp/haproxy.log" 2>&1 &
  echo $! >"$hp/haproxy.pid"
  for ((i = 0; i < 100; i++)); do   # 10 s until the proxy hands out node 1
    alive "$(cat "$hp/haproxy.pid")" "$hp/haproxy.cfg" || { cat "$hp/haproxy.log" >&2; die "HAProxy ended"; }
    mariadb --defaults-file="$hp/check.cnf" --protocol=tcp -h127.0.0.1 -P"$EC_CLUSTER_PROXY_PORT" \
      --connect-timeout=1 --batch --skip-column-names \
      -e 'SELECT @@wsrep_node_name' 2>/dev/null | grep -qx node1 && return 0
    sleep 0.1
  done
  cat "$hp/haproxy.log" >&2
  die "HAProxy did not hand out node 1 in 10 s"
}

start_cluster() {
  local dir=$1 rows=$2 n
  [[ $rows =~ ^[0-9]+$ ]] || die "ROWS must be a whole number, got '$rows'"
  [[ -x $provider ]] || [[ -f $provider ]] || die "no Galera provider at $provider (install galera-4: scripts/setup.sh)"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [[ ! -s $dir/cluster.env ]] || stop_cluster "$dir"
  local sock=$dir/node1/mysqld.sock
  ((${#sock} < 100)) || die "socket path too long for a unix socket: $sock"
  local os_user
  os_user=$(id -un)
  if ((EUID == 0)); then
    os_user=mysql
    chmod 711 "$dir"
    runuser -u mysql -- test -x "$dir" ||
      die "$dir is not reachable by the mysql user: give its parent folders o+x (chmod 711), or use another folder"
  fi

  local ports
  mapfile -t ports < <(free_ports 13)
  local password check_password
  password=$(python3 -c 'import secrets; print(secrets.token_hex(12))')
  check_password=$(python3 -c 'import secrets; print(secrets.token_hex(12))')
  {
    printf 'export EC_CLUSTER_DIR=%q\n' "$dir"
    printf 'export EC_CLUSTER_OS_USER=%s\n' "$os_user"
    printf 'export EC_CLUSTER_PROXY_PORT=%s\n' "${ports[0]}"
    for n in 1 2 3; do
      printf 'export EC_CLUSTER_NODE%d_PORT=%s\n' "$n" "${ports[n * 4 - 3]}"
      printf 'export EC_CLUSTER_NODE%d_GALERA_PORT=%s\n' "$n" "${ports[n * 4 - 2]}"
      printf 'export EC_CLUSTER_NODE%d_IST_PORT=%s\n' "$n" "${ports[n * 4 - 1]}"
      printf 'export EC_CLUSTER_NODE%d_SST_PORT=%s\n' "$n" "${ports[n * 4]}"
      printf 'export EC_CLUSTER_NODE%d_GALERA_ADDRESS=127.%d.%d.%d\n' "$n" $((ports[0] / 256)) $((ports[0] % 256)) "$n"
    done
    printf 'export EC_CLUSTER_USER=ec_user\nexport EC_CLUSTER_PASSWORD=%s\n' "$password"
    printf 'export EC_CLUSTER_CHECK_USER=ec_check\nexport EC_CLUSTER_CHECK_PASSWORD=%s\n' "$check_password"
    printf 'export EC_CLUSTER_DATABASE=ec_test\n'
  } >"$dir/cluster.env"
  chmod 600 "$dir/cluster.env"
  load_env "$dir"

  for n in 1 2 3; do
    mkdir -p "$dir/node$n/data" "$dir/node$n/tmp"
    chown -R "$os_user" "$dir/node$n"
  done
  if ! mariadb-install-db --no-defaults --datadir="$dir/node1/data" --user="$os_user" --tmpdir="$dir/node1/tmp" \
        --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve --force \
        >"$dir/node1/install-db.log" 2>&1; then
    tail -n 20 "$dir/node1/install-db.log" >&2
    die "mariadb-install-db failed (log: $dir/node1/install-db.log)"
  fi
  launch_node "$dir" 1 --wsrep-new-cluster
  {
    cat <<SQL
CREATE DATABASE ec_test CHARACTER SET utf8mb4;
CREATE USER 'ec_user'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'ec_user'@'127.0.0.1' WITH GRANT OPTION;
CREATE USER 'ec_check'@'127.0.0.1' IDENTIFIED BY '$check_password';
USE ec_test;
CREATE TABLE employee (
  id INT AUTO_INCREMENT PRIMARY KEY,
  Name VARCHAR(50),
  Family VARCHAR(50),
  Age INT,
  Salary INT,
  Department_key INT
);
SQL
    # The same sample employees as the single server's.
    bash scripts/mariadb.sh sample-sql "$rows"
  } | root_sql "$dir" 1 >"$dir/setup-sql.log" 2>&1 || { cat "$dir/setup-sql.log" >&2; die "could not create the database"; }
  launch_node "$dir" 2
  launch_node "$dir" 3

  write_haproxy_config "$dir"
  start_haproxy "$dir"
  (
    umask 077
    cat >"$dir/DbConnectionDefs.ini" <<INI
[MySQL_Connection]
DriverID=MySQL
Server=127.0.0.1
Port=$EC_CLUSTER_PROXY_PORT
Database=$EC_CLUSTER_DATABASE
User_Name=$EC_CLUSTER_USER
Password=$EC_CLUSTER_PASSWORD
INI
  )
  chmod 600 "$dir/DbConnectionDefs.ini"
}

kill_node() {
  local dir=$1 n=$2 pid i
  pid=$(node_pid "$dir" "$n")
  alive "$pid" "--datadir=$dir/node$n/data" || die "node $n is not running"
  kill -KILL "$pid"
  for ((i = 0; i < 100; i++)); do alive "$pid" "--datadir=$dir/node$n/data" || return 0; sleep 0.1; done
  die "node $n (pid $pid) would not die"
}

rejoin_node() {
  local dir=$1 n=$2 position
  ! alive "$(node_pid "$dir" "$n")" "--datadir=$dir/node$n/data" || die "node $n is running"
  position=$(recovered_position "$dir" "$n")
  [[ -n $position ]] || { tail -n 20 "$dir/node$n/recover.log" >&2; die "node $n: no recovered position"; }
  launch_node "$dir" "$n" --wsrep-start-position="$position"
}

stop_cluster() {
  local dir=$1 n
  [[ -f $dir/haproxy/haproxy.pid ]] && stop_owned "$(cat "$dir/haproxy/haproxy.pid")" "$dir/haproxy/haproxy.cfg" 10
  for n in 3 2 1; do
    stop_owned "$(node_pid "$dir" "$n")" "--datadir=$dir/node$n/data" 30
  done
  return 0
}

node_arg() {
  [[ $1 =~ ^[123]$ ]] || die "node number must be 1, 2 or 3, got '$1'"
}

dir_arg() {
  [[ -n $1 && -d $1 ]] || die "no folder $1"
  (cd "$1" && pwd)
}

# With no arguments: the window on a cluster of its own, as scripts/demo.sh does for one server.
run_window() {
  # shellcheck source=scripts/demo_common.sh
  source scripts/demo_common.sh
  build_program cluster
  work=$(mktemp -d "${TMPDIR:-/tmp}/ec-cluster.XXXXXX")
  chmod 711 "$work"   # the nodes run as the mysql user when this runs as root
  cleanup() {
    stop_owned "$app_pid" "$program" 5 || true
    stop_owned "$wm_pid" openbox 5 || true
    stop_owned "$xvfb_pid" Xvfb 5 || true
    [[ -s $work/cluster/cluster.env ]] && bash "$root/scripts/cluster.sh" stop "$work/cluster" || true
    rm -rf "$work"
  }
  trap cleanup EXIT
  trap 'echo "cluster: stopped by Ctrl+C"; exit 130' INT
  trap 'exit 143' TERM
  echo "cluster: starting three Galera nodes and HAProxy with 200 sample rows (about half a minute)"
  bash "$root/scripts/cluster.sh" start "$work/cluster" 200
  load_env "$work/cluster"
  export DBACCESS_CONNECTION_DEFS=$work/cluster/DbConnectionDefs.ini
  export DBACCESS_DRIVER_DEFS=$work/DbDrivers.ini   # optional, and not needed
  if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
    mkdir -m 700 "$work/xdg"
    export XDG_RUNTIME_DIR=$work/xdg
  fi
  if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "cluster: no DISPLAY or WAYLAND_DISPLAY: running on a private Xvfb instead; Ctrl+C stops everything"
    start_private_xvfb "$work" cluster
    export QT_QPA_PLATFORM=xcb
  fi
  echo "cluster: the proxy listens on 127.0.0.1:$EC_CLUSTER_PROXY_PORT and hands out node 1; in another terminal,"
  echo "cluster:   bash scripts/cluster.sh kill $work/cluster 1     kills it (the window fails over to node 2)"
  echo "cluster:   bash scripts/cluster.sh rejoin $work/cluster 1   brings it back"
  echo "cluster: starting $program"
  "$program" &
  app_pid=$!
  set +e
  wait "$app_pid"
  local rc=$?
  set -e
  app_pid=""
  echo "cluster: employee-client ended with exit code $rc"
  exit "$rc"
}

case "${1:-}" in
  "")
    run_window
    ;;
  start)
    [[ $# -ge 2 && $# -le 3 && -n $2 ]] || die "usage: cluster.sh start DIR [ROWS]"
    # A start that fails part way leaves nothing running.
    trap 'rc=$?; ((rc == 0)) || [[ ! -s ${EC_CLUSTER_DIR:-}/cluster.env ]] || stop_cluster "$EC_CLUSTER_DIR"; exit $rc' EXIT
    start_cluster "$2" "${3:-0}"
    ;;
  kill | rejoin)
    [[ $# -eq 3 ]] || die "usage: cluster.sh $1 DIR N"
    dir=$(dir_arg "$2")
    node_arg "$3"
    load_env "$dir"
    if [[ $1 == kill ]]; then kill_node "$dir" "$3"; else rejoin_node "$dir" "$3"; fi
    ;;
  sql)
    [[ $# -ge 3 && $# -le 4 ]] || die "usage: cluster.sh sql DIR N [SQL]"
    dir=$(dir_arg "$2")
    node_arg "$3"
    if [[ $# -eq 4 ]]; then root_sql "$dir" "$3" -e "$4"; else root_sql "$dir" "$3"; fi
    ;;
  stop)
    [[ $# -eq 2 && -n $2 ]] || die "usage: cluster.sh stop DIR"
    [[ -d $2 ]] || exit 0
    dir=$(cd "$2" && pwd)
    [[ $dir != / ]] || die "refusing to remove /"
    stop_cluster "$dir"
    rm -rf "$dir"
    ;;
  *)
    die "usage: cluster.sh | start DIR [ROWS] | kill DIR N | rejoin DIR N | sql DIR N [SQL] | stop DIR"
    ;;
esac
