#!/usr/bin/env bash
# A throwaway MariaDB server for the tests and the demo, run as the current user in a directory of its own.
#   mariadb.sh start DIR [SAMPLE_ROWS]   fresh data dir in DIR, server on 127.0.0.1:<free port> and DIR/mysqld.sock,
#                                        database ec_test with table employee (SAMPLE_ROWS rows, default 0),
#                                        account ec_user with a random password; connection facts in DIR/server.env;
#                                        TLS with a certificate for 127.0.0.1/localhost from a test CA made in
#                                        DIR/tls (EC_MYSQL_SSL_CA), beside an unrelated CA (EC_MYSQL_SSL_OTHER_CA);
#                                        EC_MARIADB_TLS=0 makes a server without TLS and no CAs
#   mariadb.sh stop DIR                  stops the server by its pid (TERM, then KILL) and removes DIR; idempotent
#   mariadb.sh halt DIR                  stops the server by its pid and keeps DIR, for a later resume
#   mariadb.sh resume DIR                starts a halted server again on its port, with its data
#   mariadb.sh sample-sql ROWS           prints the SQL that adds ROWS sample employees (for scripts/cluster.sh)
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

# A test CA, a server certificate it signs for the addresses the tests use, and a second CA that signs
# nothing here, for a client that trusts the wrong authority. EC keys and a short validity keep it quick.
make_certificates() {
  local tls=$1/tls
  mkdir -p "$tls"
  local ca
  for ca in ca other-ca; do
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 7 \
      -keyout "$tls/$ca-key.pem" -out "$tls/$ca.pem" -subj "/CN=employee-client $ca" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      >>"$tls/openssl.log" 2>&1 || return 1
  done
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$tls/server.ext"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$tls/server-key.pem" -out "$tls/server.csr" -subj "/CN=localhost" >>"$tls/openssl.log" 2>&1 &&
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca-key.pem" -set_serial 1 -days 7 \
    -extfile "$tls/server.ext" -out "$tls/server-cert.pem" >>"$tls/openssl.log" 2>&1
}

# Starts mariadbd on DIR's data at PORT and waits until it answers; false when it ends or stays silent.
launch() {
  local dir=$1 port=$2 pid i me tls=()
  me=$(id -un)
  : >"$dir/mariadbd.log"
  # A server that started with TLS resumes with it. One without is told so: MariaDB 11.4 and later
  # make a certificate of their own when given none.
  if [[ -s $dir/tls/server-cert.pem ]]; then
    tls=(--ssl-ca="$dir/tls/ca.pem" --ssl-cert="$dir/tls/server-cert.pem" --ssl-key="$dir/tls/server-key.pem")
  else
    tls=(--skip-ssl)
  fi
  mariadbd --no-defaults --user="$me" --datadir="$dir/data" \
    --bind-address=127.0.0.1 --port="$port" --socket="$dir/mysqld.sock" \
    --pid-file="$dir/mariadbd.pid" --log-error="$dir/mariadbd.log" --tmpdir="$dir/tmp" \
    --skip-name-resolve --skip-log-bin --performance-schema=OFF \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --max-connections=1000 --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
    --innodb-buffer-pool-size=256M "${tls[@]}" \
    </dev/null >>"$dir/mariadbd.log" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/mariadbd.pid"
  for ((i = 0; i < 300; i++)); do   # 30 s for the server to answer
    # Our own child: alive while the pid is, also in the moment before it has become mariadbd.
    kill -0 "$pid" 2>/dev/null || return 1
    mariadb-admin --no-defaults --skip-ssl --socket="$dir/mysqld.sock" -uroot --connect-timeout=2 ping >/dev/null 2>&1 && return 0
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
  rm -rf "$dir/data" "$dir/server.env" "$dir/mariadbd.pid" "$dir/tls"
  local with_tls=1
  case ${EC_MARIADB_TLS:-1} in
    0) with_tls=0 ;;
    1) ;;
    *) die "EC_MARIADB_TLS must be 0 or 1, got '${EC_MARIADB_TLS}'" ;;
  esac
  if ((with_tls)) && ! make_certificates "$dir"; then
    tail -n 20 "$dir/tls/openssl.log" >&2
    die "openssl could not make the test certificates (log: $dir/tls/openssl.log)"
  fi

  local me sock pid
  me=$(id -un)
  sock=$dir/mysqld.sock
  ((${#sock} < 100)) || die "socket path too long for a unix socket: $sock"

  # A temporary directory of its own: servers bootstrapped side by side in one /tmp clash on the
  # names of their temporary tables.
  mkdir -p "$dir/tmp"
  # --force: the server only ever takes 127.0.0.1 and its socket, so a machine whose host name does
  # not resolve (no /etc/hosts entry) must not stop the set-up.
  if ! mariadb-install-db --no-defaults --datadir="$dir/data" --user="$me" --tmpdir="$dir/tmp" \
        --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve --force \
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
       } | mariadb --no-defaults --skip-ssl --socket="$sock" -uroot --batch >"$dir/setup-sql.log" 2>&1; then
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
    if ((with_tls)); then
      printf 'export EC_MYSQL_SSL_CA=%q\n' "$dir/tls/ca.pem"
      printf 'export EC_MYSQL_SSL_OTHER_CA=%q\n' "$dir/tls/other-ca.pem"
    fi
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
  sample-sql)
    [[ $# -eq 2 && $2 =~ ^[0-9]+$ ]] || die "usage: mariadb.sh sample-sql ROWS"
    sample_rows_sql "$2"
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
    die "usage: mariadb.sh start DIR [SAMPLE_ROWS] | halt DIR | resume DIR | sample-sql ROWS | stop DIR"
    ;;
esac
