#!/usr/bin/env bash
# A throwaway MariaDB server for the tests and the demo, run as the current user in a directory of its own.
#   mariadb.sh start DIR [SAMPLE_ROWS]   fresh data dir in DIR, server on 127.0.0.1:<free port> and DIR/mysqld.sock,
#                                        database ec_test with table employee (SAMPLE_ROWS rows, default 0),
#                                        account ec_user with a random password; connection facts in DIR/server.env
#   mariadb.sh stop DIR                  stops the server by its pid (TERM, then KILL) and removes DIR; idempotent
#   mariadb.sh halt DIR                  stops the server by its pid and keeps DIR, for a later resume
#   mariadb.sh resume DIR                starts a halted server again on its port, with its data
set -euo pipefail

die() { echo "mariadb.sh: $*" >&2; exit 1; }

# A zombie or a recycled pid must not count as our server.
server_alive() {
  local pid=$1 dir=$2 state
  [[ -r /proc/$pid/stat ]] || return 1
  state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || return 1
  [[ "$state" != Z ]] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "--datadir=$dir/data"
}

read_pid() {
  local dir=$1 pid=""
  [[ -s $dir/mariadbd.pid ]] && pid=$(tr -dc 0-9 <"$dir/mariadbd.pid")
  if [[ -z $pid && -s $dir/server.env ]]; then
    pid=$(sed -n 's/^export EC_MYSQL_PID=\([0-9]*\).*/\1/p' "$dir/server.env")
  fi
  echo "$pid"
}

stop_server() {
  local dir=$1 pid i
  pid=$(read_pid "$dir")
  if [[ -n $pid ]] && server_alive "$pid" "$dir"; then
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 300; i++)); do   # 30 s for a clean shutdown
      server_alive "$pid" "$dir" || break
      sleep 0.1
    done
    if server_alive "$pid" "$dir"; then
      kill -KILL "$pid" 2>/dev/null || true
      for ((i = 0; i < 50; i++)); do
        server_alive "$pid" "$dir" || break
        sleep 0.1
      done
    fi
    ! server_alive "$pid" "$dir" || die "server pid $pid in $dir would not stop"
  fi
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

sample_rows_sql() {
  local rows=$1
  ((rows > 0)) || return 0
  # Deterministic but varied: coprime strides spread the picks across the lists.
  cat <<SQL
SET SESSION max_recursive_iterations = $((rows + 10));
INSERT INTO employee (Name, Family, Age, Salary, Department_key)
WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < $rows)
SELECT ELT(1 + (n * 7) % 24, 'Anna', 'Ben', 'Clara', 'David', 'Elena', 'Farid', 'Grace', 'Hugo',
                            'Ines', 'Jonas', 'Karin', 'Liam', 'Maria', 'Nils', 'Olga', 'Pavel',
                            'Rosa', 'Sami', 'Tara', 'Uwe', 'Vera', 'Walter', 'Yusuf', 'Zoe'),
       ELT(1 + (n * 11) % 20, 'Smith', 'Meyer', 'Rossi', 'Novak', 'Garcia', 'Kowalski', 'Jensen',
                             'Dubois', 'Schmidt', 'Silva', 'Nielsen', 'Horvat', 'Papadopoulos',
                             'Ivanova', 'Moreau', 'Fischer', 'Costa', 'Berg', 'Larsen', 'Weber'),
       20 + (n * 17) % 46,
       1800 + ((n * 37) % 121) * 50,
       1 + (n * 5) % 8
FROM seq;
SQL
}

# Starts mariadbd on DIR's data at PORT and waits until it answers; false when it ends or stays silent.
launch() {
  local dir=$1 port=$2 pid i me
  me=$(id -un)
  : >"$dir/mariadbd.log"
  mariadbd --no-defaults --user="$me" --datadir="$dir/data" \
    --bind-address=127.0.0.1 --port="$port" --socket="$dir/mysqld.sock" \
    --pid-file="$dir/mariadbd.pid" --log-error="$dir/mariadbd.log" \
    --skip-name-resolve --skip-log-bin --performance-schema=OFF \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --max-connections=1000 --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
    --innodb-buffer-pool-size=256M \
    </dev/null >>"$dir/mariadbd.log" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/mariadbd.pid"
  for ((i = 0; i < 300; i++)); do   # 30 s for the server to answer
    server_alive "$pid" "$dir" || return 1
    mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot --connect-timeout=2 ping >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

start_server() {
  local dir=$1 rows=$2
  [[ $rows =~ ^[0-9]+$ ]] || die "SAMPLE_ROWS must be a whole number, got '$rows'"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  stop_server "$dir"
  rm -rf "$dir/data" "$dir/server.env" "$dir/mariadbd.pid"

  local me sock pid
  me=$(id -un)
  sock=$dir/mysqld.sock
  ((${#sock} < 100)) || die "socket path too long for a unix socket: $sock"

  if ! mariadb-install-db --no-defaults --datadir="$dir/data" --user="$me" \
        --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
        >"$dir/install-db.log" 2>&1; then
    tail -n 20 "$dir/install-db.log" >&2
    die "mariadb-install-db failed (log: $dir/install-db.log)"
  fi

  local attempt port up
  for ((attempt = 1; attempt <= 5; attempt++)); do   # another process may take the free port first
    port=$(free_port)
    up=0
    launch "$dir" "$port" && { up=1; break; }
    stop_server "$dir"
    grep -q "Address already in use" "$dir/mariadbd.log" || { tail -n 20 "$dir/mariadbd.log" >&2; die "server did not start (log: $dir/mariadbd.log)"; }
  done
  ((up)) || die "no free port after 5 attempts (log: $dir/mariadbd.log)"
  pid=$(read_pid "$dir")

  local password
  password=$(python3 -c 'import secrets; print(secrets.token_hex(12))')
  if ! { cat <<SQL
CREATE DATABASE ec_test CHARACTER SET utf8mb4;
CREATE USER 'ec_user'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER 'ec_user'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO 'ec_user'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'ec_user'@'localhost' WITH GRANT OPTION;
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
         sample_rows_sql "$rows"
       } | mariadb --no-defaults --socket="$sock" -uroot --batch >"$dir/setup-sql.log" 2>&1; then
    cat "$dir/setup-sql.log" >&2
    stop_server "$dir"
    die "could not create the test database and account"
  fi

  {
    printf 'export EC_MYSQL_HOST=127.0.0.1\n'
    printf 'export EC_MYSQL_PORT=%s\n' "$port"
    printf 'export EC_MYSQL_SOCKET=%q\n' "$sock"
    printf 'export EC_MYSQL_USER=ec_user\n'
    printf 'export EC_MYSQL_PASSWORD=%s\n' "$password"
    printf 'export EC_MYSQL_DATABASE=ec_test\n'
    printf 'export EC_MYSQL_PID=%s\n' "$pid"
  } >"$dir/server.env"
}

case "${1:-}" in
  start)
    [[ $# -ge 2 && $# -le 3 && -n $2 ]] || die "usage: mariadb.sh start DIR [SAMPLE_ROWS]"
    start_server "$2" "${3:-0}"
    ;;
  halt)
    [[ $# -eq 2 && -d $2 ]] || die "usage: mariadb.sh halt DIR"
    stop_server "$(cd "$2" && pwd)"
    ;;
  resume)
    [[ $# -eq 2 && -s $2/server.env ]] || die "usage: mariadb.sh resume DIR (a halted server's DIR)"
    dir=$(cd "$2" && pwd)
    port=$(sed -n 's/^export EC_MYSQL_PORT=\([0-9]*\).*/\1/p' "$dir/server.env")
    launch "$dir" "$port" || { tail -n 20 "$dir/mariadbd.log" >&2; die "server did not start again (log: $dir/mariadbd.log)"; }
    sed -i "s/^export EC_MYSQL_PID=.*/export EC_MYSQL_PID=$(read_pid "$dir")/" "$dir/server.env"
    ;;
  stop)
    [[ $# -eq 2 && -n $2 ]] || die "usage: mariadb.sh stop DIR"
    [[ -d $2 ]] || exit 0
    dir=$(cd "$2" && pwd)
    [[ $dir != / ]] || die "refusing to remove /"
    stop_server "$dir"
    rm -rf "$dir"
    ;;
  *)
    die "usage: mariadb.sh start DIR [SAMPLE_ROWS] | halt DIR | resume DIR | stop DIR"
    ;;
esac
