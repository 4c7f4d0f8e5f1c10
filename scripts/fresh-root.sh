#!/usr/bin/env bash
# Tries the README's two set-up commands as a newcomer would, on a fresh Debian of a given release:
# makes a minbase root with debootstrap that holds nothing but git, clones this repository's HEAD into
# it, runs the demo command (until its picture is saved) and the test command in it, builds the Debian
# package there and installs it with apt on a second pristine root of the same release.
#   fresh-root.sh bookworm|trixie [DIR]
# DIR (default /var/tmp/employee-client-fresh) holds RELEASE/ (the root the commands ran in),
# RELEASE-pristine/ (the root the package was installed on) and RELEASE-*.log; the demo's picture is
# copied to DIR/RELEASE-demo-screenshot.png. Both roots are made anew each time. EC_FRESH_MIRROR
# names another Debian mirror. Needs root (debootstrap, chroot, mount) and the network; not part of
# the test command, since it downloads a whole system. It binds /proc, /sys, /dev, /dev/pts (and a
# /dev/shm of its own) into a root only while a command runs there, and stops what the commands left
# running there before it unbinds them, so that nothing stays mounted or running whatever happens.
# The last lines say how each step ended; the exit code is non-zero if any failed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$(pwd)

die() { echo "fresh-root: $*" >&2; exit 1; }
(($# >= 1 && $# <= 2)) || die "usage: fresh-root.sh bookworm|trixie [DIR]"
release=$1
[[ $release == bookworm || $release == trixie ]] || die "the release is bookworm or trixie, not '$release'"
((EUID == 0)) || die "run it as root: debootstrap, chroot and mount need it"
base=${2:-/var/tmp/employee-client-fresh}
mkdir -p "$base"
# Physical, as /proc/PID/root shows a chroot's processes.
base=$(cd "$base" && pwd -P)
mirror=${EC_FRESH_MIRROR:-http://deb.debian.org/debian}
root=$base/$release
pristine=$base/$release-pristine

if ! command -v debootstrap >/dev/null; then
  echo "fresh-root: installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap >"$base/debootstrap-install.log" 2>&1 ||
    { tail -n 20 "$base/debootstrap-install.log" >&2; die "could not install debootstrap"; }
fi

# What is mounted now under ROOT, deepest first.
mounts_under() {
  findmnt -rn -o TARGET | awk -v r="$1" '$0 == r || index($0, r "/") == 1' | sort -r
}

# Ends every process whose root directory is ROOT: TERM, a bounded wait, then KILL.
stop_processes_in() {
  local dir=$1 pass pid found
  for pass in TERM TERM TERM TERM TERM KILL; do
    found=0
    for pid in /proc/[0-9]*; do
      [[ $(readlink "$pid/root" 2>/dev/null) == "$dir" ]] || continue
      found=1
      kill -"$pass" "${pid#/proc/}" 2>/dev/null || true
    done
    ((found)) || return 0
    sleep 1
  done
}

unbind() {
  local dir=$1 target
  stop_processes_in "$dir"
  while read -r target; do
    [[ -n $target ]] || continue
    umount "$target" 2>/dev/null || umount -l "$target"
  done < <(mounts_under "$dir")
}

bind() {
  local dir=$1
  mount -t proc proc "$dir/proc"
  mount --bind /sys "$dir/sys"
  mount --bind /dev "$dir/dev"
  mount --bind /dev/pts "$dir/dev/pts"
  # The host's /dev/shm is a mount of its own, which the plain bind of /dev leaves out.
  mount -t tmpfs -o mode=1777 shm "$dir/dev/shm"
}

cleanup() {
  local dir
  for dir in "$root" "$pristine"; do [[ -d $dir ]] && unbind "$dir"; done
  for dir in "$root" "$pristine"; do
    [[ -z $(mounts_under "$dir") ]] || echo "fresh-root: still mounted under $dir: $(mounts_under "$dir" | tr '\n' ' ')" >&2
  done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A command in a root runs as root would on a fresh machine: with a login's environment and nothing
# of this one's.
fresh_env=(/usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
in_root() {
  local dir=$1
  shift
  chroot "$dir" "${fresh_env[@]}" "$@"
}

make_root() {
  local dir=$1 log=$2 suite
  [[ -z $(mounts_under "$dir") ]] || unbind "$dir"
  rm -rf --one-file-system "$dir"
  echo "fresh-root: debootstrap $release into $dir (log: $log)"
  debootstrap --variant=minbase --include=git,ca-certificates "$release" "$dir" "$mirror" >"$log" 2>&1 ||
    { tail -n 20 "$log" >&2; die "debootstrap failed"; }
  # As an installed system has them: the release, its updates and its security fixes.
  {
    for suite in "$release" "$release-updates"; do echo "deb $mirror $suite main"; done
    echo "deb http://security.debian.org/debian-security $release-security main"
  } >"$dir/etc/apt/sources.list"
  # A fresh machine knows its own name.
  echo "fresh-$release" >"$dir/etc/hostname"
  printf '127.0.0.1 localhost\n::1 localhost\n' >"$dir/etc/hosts"
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
}

results=()
record() { results+=("$1"); }

make_root "$root" "$base/$release-debootstrap.log"
commit=$(git -C "$repo" rev-parse --short HEAD)
[[ -z $(git -C "$repo" status --porcelain --untracked-files=no) ]] ||
  echo "fresh-root: the working tree has uncommitted changes; only HEAD ($commit) is tried"
git clone --quiet --no-local "$repo" "$root/root/employee-client"
echo "fresh-root: $release root ready, repository at $commit"

bind "$root"

# The demo: it runs until Ctrl+C once its picture is saved.
demo_log=$base/$release-demo.log
shot=$base/$release-demo-screenshot.png
rm -f "$shot"
echo "fresh-root: bash scripts/demo.sh (log: $demo_log)"
# A command put in the background starts with Ctrl+C ignored; the demo's is given back its default.
setsid env --default-signal=INT chroot "$root" "${fresh_env[@]}" \
  bash -c 'cd /root/employee-client && exec bash scripts/demo.sh' </dev/null >"$demo_log" 2>&1 &
demo_pid=$!
demo_result="FAILED: no picture within 40 minutes"
for ((i = 0; i < 2400; i++)); do
  if grep -q '^demo: screenshot of the window: ' "$demo_log"; then
    demo_result="picture saved"
    break
  fi
  kill -0 "$demo_pid" 2>/dev/null || { demo_result="FAILED: it ended before a picture"; break; }
  sleep 1
done
# Ctrl+C, as the demo asks: to the whole session, which is the demo's own.
kill -INT -- "-$demo_pid" 2>/dev/null || true
for ((i = 0; i < 60; i++)); do kill -0 "$demo_pid" 2>/dev/null || break; sleep 0.5; done
kill -KILL -- "-$demo_pid" 2>/dev/null || true
wait "$demo_pid" 2>/dev/null || true
if [[ $demo_result == "picture saved" ]]; then
  cp "$root/root/employee-client/build/demo-screenshot.png" "$shot"
  demo_result="picture saved: $shot"
fi
record "demo: $demo_result; its last line: $(tail -n 1 "$demo_log")"

# The test command, exactly as the README gives it.
test_log=$base/$release-test.log
echo "fresh-root: bash scripts/test.sh (log: $test_log)"
set +e
in_root "$root" bash -c 'cd /root/employee-client && bash scripts/test.sh' </dev/null >"$test_log" 2>&1
test_rc=$?
set -e
record "test command: exit code $test_rc; its last line: $(tail -n 1 "$test_log")"

# The package, built on this release, installed with apt on a root that has seen nothing else.
package_log=$base/$release-package.log
echo "fresh-root: cpack -G DEB and apt install on a pristine $release root (log: $package_log)"
package_result="FAILED"
if in_root "$root" bash -c 'cd /root/employee-client/build && rm -f ./*.deb && cpack -G DEB' >"$package_log" 2>&1; then
  debs=("$root"/root/employee-client/build/employee-client_*.deb)
  unbind "$root"
  make_root "$pristine" "$base/$release-pristine-debootstrap.log"
  cp "${debs[0]}" "$pristine/root/"
  deb=/root/$(basename "${debs[0]}")
  bind "$pristine"
  if in_root "$pristine" bash -c "apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y '$deb' &&
        employee-client --version >/root/version.txt &&
        dpkg-query -W -f='\${Package} \${Version} \${db:Status-Abbrev}\n' employee-client libmariadb3 libqt6widgets6 2>/dev/null | grep ' ii'" \
      >>"$package_log" 2>&1; then
    package_result="$(basename "$deb") installed with apt, with $(grep -E ' ii *$' "$package_log" | grep -v '^employee-client ' | cut -d' ' -f1,2 | paste -sd, | sed 's/,/, /g'); --version says: $(cat "$pristine/root/version.txt")"
  fi
  unbind "$pristine"
fi
record "package: $package_result"

echo "fresh-root: on a fresh $release root, HEAD $commit:"
failed=0
for line in "${results[@]}"; do
  echo "  $line"
  [[ $line != *FAILED* ]] || failed=1
done
((test_rc == 0 && failed == 0))
