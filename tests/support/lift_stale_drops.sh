#!/usr/bin/env bash
# Removes the packet-drop tables (ec_drop_<pid>_...) of test processes that are gone. A test killed
# while it cut a port never lifts the cut, which would then cut whichever later test gets that port.
# Tables of live processes (another run at the same time) stay.
nft list tables 2>/dev/null | sed -n 's/^table inet \(ec_drop_\([0-9]*\)_[0-9_]*\)$/\2 \1/p' |
  while read -r pid table; do kill -0 "$pid" 2>/dev/null || nft delete table inet "$table" || true; done
exit 0
