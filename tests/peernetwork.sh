#!/bin/sh
# Runs a test program, inside the network namespace of its own that tests/ownnetwork.sh made,
# with a link to a second namespace of its own, the peer, as a machine on the network would be:
#   this side: 198.18.0.2/24 on the link's end "own0", and 198.18.1.1 on lo (another address of
#              this machine, on another interface);
#   the peer:  198.18.0.3/24 on its end "peer0".
# The addresses come from the range kept for network tests; none of them leaves the namespaces.
# The test reaches the peer's namespace through LUMORIN_PEER_NETWORK, the namespace file of a
# process that holds it while the test runs. Where the system refuses the link, the program
# still runs and is told why, so it can skip.
[ -n "$LUMORIN_OWN_NETWORK" ] || exec "$@"
if ! ip link add own0 type veth peer name peer0 2>/dev/null; then
  unset LUMORIN_OWN_NETWORK
  export LUMORIN_OWN_NETWORK_REFUSED="the system refuses a virtual link between namespaces (veth)"
  exec "$@"
fi
fail() { echo "peernetwork: $1" >&2; [ -n "$holder" ] && kill "$holder"; exit 1; }

unshare --net sleep 3600 &
holder=$!
own=$(readlink /proc/self/ns/net)
for _ in $(seq 100); do
  peer=$(readlink /proc/$holder/ns/net 2>/dev/null)
  [ -n "$peer" ] && [ "$peer" != "$own" ] && break
  sleep 0.05
done
[ -n "$peer" ] && [ "$peer" != "$own" ] || fail "the peer namespace did not come up"
peerNetwork=/proc/$holder/ns/net

ip link set peer0 netns "$holder" || fail "cannot move the link's end into the peer"
nsenter --net="$peerNetwork" sh -c '
  ip link set lo up && ip addr add 198.18.0.3/24 dev peer0 && ip link set peer0 up' \
  || fail "cannot set up the peer's end"
ip addr add 198.18.0.2/24 dev own0 && ip link set own0 up && ip addr add 198.18.1.1/32 dev lo \
  || fail "cannot set up this side's end"

LUMORIN_PEER_NETWORK=$peerNetwork "$@"
status=$?
kill "$holder"
exit $status
