#!/bin/sh
# Runs a test program in a network namespace of its own that has only the loopback interface,
# up, with the multicast range routed over it. The test may then use the protocols' real ports
# and capture on lo without seeing, or disturbing, anything else that runs on the machine.
# Where the system refuses a namespace, the program still runs and is told why, so it can skip.
if unshare --net true 2>/dev/null; then
  export LUMORIN_OWN_NETWORK=1
  exec unshare --net sh -c '
    ip link set lo up || { echo "ownnetwork: cannot bring lo up" >&2; exit 1; }
    ip route add 239.0.0.0/8 dev lo || { echo "ownnetwork: cannot route multicast over lo" >&2; exit 1; }
    exec "$@"' own-network "$@"
fi
export LUMORIN_OWN_NETWORK_REFUSED="the system refuses a network namespace (unshare --net)"
exec "$@"
