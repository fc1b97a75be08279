# shellcheck shell=bash
# Sourced by the tests and benchmarks that play through home routers: a
# small internet made of network namespaces on this machine, all of it
# the run's own (its names carry the run's process id and a random
# number) and all of it gone when the run ends, however it ends.
#
#   "public" net 10.0.0.0/24, a bridge in the namespace pub:
#     srv  10.0.0.1    the meeting server
#     rA   10.0.0.2    home router A  (LAN 192.168.1.0/24, 192.168.1.1)
#     rB   10.0.0.3    home router B  (LAN 192.168.2.0/24, 192.168.2.1)
#     rC   10.0.0.5    home router C  (LAN 192.168.3.0/24, 192.168.3.1)
#     x    10.0.0.4    a stranger on the public net (and 10.0.0.100-199
#                      when asked: hostile_addresses)
#   pA 192.168.1.2, pB 192.168.2.2, pC 192.168.3.2: a player behind each.
#
# A home router masquerades what its LAN sends out, as routers do: `keep`
# keeps the player's port where it can (every destination sees the same
# address and port: a direct path can open), `random` maps every new
# destination to a port of its own (no direct path can open).  Either lets
# in from outside only what answers what went out.  No router routes to
# another's LAN, and nothing leaves the namespaces: they have no way out.
#
#   lab_usable || exit 77      (says why not: not root, no namespaces, no nft)
#   lab_up keep random keep    (routers A, B, C, as above)
#   inside pA CMD...               (CMD in player A's namespace)
#   lab_down                   (lab_up sets a trap on EXIT that calls it)

lab_usable() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIP: network namespaces need root"
        return 1
    fi
    for tool in ip nft; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; return 1; }
    done
    local probe=pxnprobe$$$RANDOM
    if ! ip netns add "$probe" 2>/dev/null; then
        echo "SKIP: no network namespace can be made here (no CAP_SYS_ADMIN or CAP_NET_ADMIN)"
        return 1
    fi
    local ok=0
    ip netns exec "$probe" nft add table inet probe 2>/dev/null && ok=1
    ip netns del "$probe"
    [ "$ok" -eq 1 ] || { echo "SKIP: nftables cannot be set in a namespace here"; return 1; }
}

lab=pxn$$r$RANDOM
lab_names=()
lab_extra_exit=
ns() { echo "$lab-$1"; }
inside() {
    local where=$1
    shift
    ip netns exec "$(ns "$where")" "$@"
}

# The namespace WHERE, its loopback up.
lab_ns() {
    ip netns add "$(ns "$1")" || return 1
    lab_names+=("$1")
    inside "$1" ip link set lo up
}

# A cable: WHERE's interface IF on the public bridge, address ADDR/24.
lab_public() {
    local where=$1 addr=$2 port=p$3
    ip link add wan netns "$(ns "$where")" type veth peer name "$port" netns "$(ns pub)" || return 1
    ip -n "$(ns pub)" link set "$port" master br0 up
    ip -n "$(ns "$where")" addr add "$addr/24" dev wan
    ip -n "$(ns "$where")" link set wan up
}

# Router LETTER (A, B, C) with its masquerade KIND (keep, random), its
# LAN NUMBER, and its player.
lab_home() {
    local r=r$1 p=p$1 kind=$2 n=$3 wan=$4 flags=
    [ "$kind" = random ] && flags=fully-random
    lab_ns "$r" && lab_ns "$p" || return 1
    lab_public "$r" "$wan" "$1" || return 1
    ip link add lan netns "$(ns "$r")" type veth peer name lan netns "$(ns "$p")" || return 1
    ip -n "$(ns "$r")" addr add "192.168.$n.1/24" dev lan
    ip -n "$(ns "$r")" link set lan up
    ip -n "$(ns "$p")" addr add "192.168.$n.2/24" dev lan
    ip -n "$(ns "$p")" link set lan up
    ip -n "$(ns "$p")" route add default via "192.168.$n.1"
    inside "$r" sysctl -qw net.ipv4.ip_forward=1
    # What comes in new from outside is dropped before the router keeps
    # any state of it, so that a datagram that came too early leaves no
    # mapping that would take the player's port.
    inside "$r" nft -f - <<NFT || return 1
table ip nat {
    chain out { type nat hook postrouting priority srcnat; oifname "wan" masquerade $flags; }
}
table inet filter {
    chain input { type filter hook input priority filter; iifname "wan" ct state new drop; }
    chain forward { type filter hook forward priority filter; iifname "wan" ct state new drop; }
}
NFT
}

lab_up() {
    trap 'lab_down; eval "$lab_extra_exit"' EXIT
    lab_ns pub || return 1
    ip -n "$(ns pub)" link add br0 type bridge || return 1
    ip -n "$(ns pub)" link set br0 up
    lab_ns srv && lab_public srv 10.0.0.1 S || return 1
    lab_ns x && lab_public x 10.0.0.4 X || return 1
    lab_home A "${1:-keep}" 1 10.0.0.2 || return 1
    lab_home B "${2:-keep}" 2 10.0.0.3 || return 1
    lab_home C "${3:-keep}" 3 10.0.0.5 || return 1
}

# The stranger speaks from 10.0.0.100 to 10.0.0.199 too.
hostile_addresses() {
    local i
    for i in $(seq 100 199); do ip -n "$(ns x)" addr add "10.0.0.$i/24" dev wan; done
}

lab_down() {
    local n p
    for n in "${lab_names[@]}"; do
        for p in $(ip netns pids "$(ns "$n")" 2>/dev/null); do kill "$p" 2>/dev/null; done
    done
    sleep 0.1
    for n in "${lab_names[@]}"; do
        for p in $(ip netns pids "$(ns "$n")" 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
        ip netns del "$(ns "$n")" 2>/dev/null
    done
    lab_names=()
}
