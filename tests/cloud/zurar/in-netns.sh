#!/bin/sh
# Runs the command in a network namespace of its own, which ends with it: lo, and a veth pair whose
# first end carries two private addresses (10.231.7.1 and .2), so that interface lists, the agent's
# TCP entry points on every address and the UDP probes all stay inside.
if [ "$ZV_NET_NAMESPACE" = 1 ]; then
    exec "$@"
fi
exec unshare -n -- sh -c '
    ip link set lo up &&
    ip link add zv0 type veth peer name zv1 &&
    ip link set zv0 addrgenmode none && ip link set zv1 addrgenmode none &&
    ip addr add 10.231.7.1/24 dev zv0 && ip addr add 10.231.7.2/24 dev zv0 &&
    ip link set zv1 up && ip link set zv0 up || exit 1
    ZV_NET_NAMESPACE=1 exec "$@"' sh "$@"
