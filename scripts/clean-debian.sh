# Clean Debian systems to try things in, for scripts/check-package and scripts/test-in-debian
# (sourced by them; bash). Each release is made once with `debootstrap --variant=minbase` from the
# registry this machine's apt uses, kept in $QUOLBEX_CHROOTS/debianNN (default
# /var/cache/quolbex/debian12, debian13, ...) with the packages apt downloads there, and never
# changed after: every run works in a fresh overlay of it (a copy where the kernel has no
# overlays), so that every run starts from the same system.
#
# The caller defines fail MESSAGE, step MESSAGE, the array sudo (empty as root, else (sudo)) and
# $work (a temporary folder of its own), and calls clean_debian_leave on its way out (its EXIT
# trap), which undoes every mount.

# The Debian releases by code name, and their numbers.
clean_debian_number() {
    case "$1" in
    bookworm) echo 12 ;;
    trixie) echo 13 ;;
    forky) echo 14 ;;
    *) return 1 ;;
    esac
}

clean_debian_root=""    # the running copy's root, while one is entered
clean_debian_run=""     # the folder of the running copy (root, overlay layers)
clean_debian_cache=""   # the kept release's folder
clean_debian_mounts=()

# clean_debian_enter SUITE: makes the kept release when there is none (or when this machine's
# registry changed), then enters a fresh copy of it: $clean_debian_root, with /proc, /dev,
# /dev/pts, a /dev/shm of its own and the kept downloads mounted, the release's sources (the
# registry this machine uses, with its -updates and -security twins where this machine has
# them) and this machine's resolv.conf.
clean_debian_enter() {
    local suite="$1" number host registry security updates=""
    number=$(clean_debian_number "$suite") || fail "no Debian release is called $suite"
    clean_debian_cache="${QUOLBEX_CHROOTS:-/var/cache/quolbex}/debian$number"
    # The registry: the one this machine reads for the suite, else the one it reads for its own
    # release (a Debian 12 makes a Debian 13 from the same archive, and back).
    host=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    registry=$("$clean_debian_scripts/debian-registry" "$suite" 2>/dev/null) ||
        { [ -n "$host" ] && registry=$("$clean_debian_scripts/debian-registry" "$host"); } ||
        fail "this machine's apt reads no Debian source for $suite${host:+ or $host} (above)"
    security=$("$clean_debian_scripts/debian-registry" "$suite-security" 2>/dev/null) ||
        security=$("$clean_debian_scripts/debian-registry" "${host:-none}-security" 2>/dev/null) ||
        security=""
    { "$clean_debian_scripts/debian-registry" "$suite-updates" ||
        "$clean_debian_scripts/debian-registry" "${host:-none}-updates"; } >/dev/null 2>&1 &&
        updates=1

    local pristine="$clean_debian_cache/root" stamp="$clean_debian_cache/root/.quolbex-chroot"
    "${sudo[@]}" mkdir -p "$clean_debian_cache/archives/partial"
    "${sudo[@]}" touch "$clean_debian_cache/lock" "$clean_debian_cache/archives.lock"
    "${sudo[@]}" chmod a+rw "$clean_debian_cache/lock" "$clean_debian_cache/archives.lock"
    exec {clean_debian_lock}>>"$clean_debian_cache/lock"
    flock "$clean_debian_lock"
    if [ "$("${sudo[@]}" cat "$stamp" 2>/dev/null)" != "$suite $registry" ]; then
        step "make the clean Debian $number ($suite, minbase, from $registry) in $pristine"
        local started=$SECONDS
        "${sudo[@]}" rm -rf --one-file-system "$clean_debian_cache/making"
        "${sudo[@]}" debootstrap --variant=minbase --cache-dir="$clean_debian_cache/archives" "$suite" \
            "$clean_debian_cache/making" "$registry" >"$work/debootstrap-$suite.log" 2>&1 ||
            { tail -20 "$work/debootstrap-$suite.log" >&2; fail "debootstrap of $suite failed"; }
        echo "$suite $registry" | "${sudo[@]}" tee "$clean_debian_cache/making/.quolbex-chroot" >/dev/null
        "${sudo[@]}" rm -rf --one-file-system "$pristine"
        "${sudo[@]}" mv "$clean_debian_cache/making" "$pristine"
        echo "   made in $((SECONDS - started)) s"
    fi
    flock -u "$clean_debian_lock"

    clean_debian_run=$(mktemp -d "${TMPDIR:-/tmp}/quolbex-$suite.XXXXXX")
    clean_debian_root="$clean_debian_run/root"
    mkdir -p "$clean_debian_root" "$clean_debian_run/upper" "$clean_debian_run/work"
    if "${sudo[@]}" mount -t overlay overlay \
        -o "lowerdir=$pristine,upperdir=$clean_debian_run/upper,workdir=$clean_debian_run/work" \
        "$clean_debian_root" 2>/dev/null; then
        clean_debian_mounts+=("$clean_debian_root")
    else
        "${sudo[@]}" cp -a "$pristine/." "$clean_debian_root/"
    fi
    clean_debian_mount -t proc proc "$clean_debian_root/proc"
    clean_debian_mount --bind /dev "$clean_debian_root/dev"
    clean_debian_mount --bind /dev/pts "$clean_debian_root/dev/pts"
    clean_debian_mount -t tmpfs -o mode=1777 tmpfs "$clean_debian_root/dev/shm"
    clean_debian_mount --bind "$clean_debian_cache/archives" "$clean_debian_root/var/cache/apt/archives"
    {
        echo "deb $registry $suite main"
        [ -z "$updates" ] || echo "deb $registry $suite-updates main"
        [ -z "$security" ] || echo "deb $security $suite-security main"
    } | "${sudo[@]}" tee "$clean_debian_root/etc/apt/sources.list" >/dev/null
    "${sudo[@]}" cp /etc/resolv.conf "$clean_debian_root/etc/resolv.conf" 2>/dev/null || true
}

# clean_debian_mount MOUNT-ARGUMENTS... TARGET: a mount that clean_debian_leave undoes.
clean_debian_mount() {
    "${sudo[@]}" mount "$@"
    clean_debian_mounts+=("${!#}")
}

# Runs a command in the entered copy, with a plain environment.
in_chroot() {
    "${sudo[@]}" chroot "$clean_debian_root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 HOME=/root DEBIAN_FRONTEND=noninteractive "$@"
}

# Runs a command while no other run changes the kept downloads (apt-get update, install).
with_archives_lock() {
    local lock status=0
    exec {lock}>>"$clean_debian_cache/archives.lock"
    flock "$lock"
    "$@" || status=$?
    exec {lock}>&-
    return $status
}

# Undoes the mounts, newest first, and removes the copy: only once nothing is mounted below it,
# so that a bind of /dev or of the kept downloads is never deleted through.
clean_debian_leave() {
    local i
    [ -n "$clean_debian_run" ] || return 0
    for ((i = ${#clean_debian_mounts[@]} - 1; i >= 0; i--)); do
        "${sudo[@]}" umount "${clean_debian_mounts[i]}" 2>/dev/null ||
            "${sudo[@]}" umount -l "${clean_debian_mounts[i]}" ||
            echo "clean-debian: could not unmount ${clean_debian_mounts[i]}" >&2
    done
    clean_debian_mounts=()
    if findmnt -rn -o TARGET | grep -q "^$clean_debian_run/"; then
        echo "clean-debian: $clean_debian_run is still mounted on; left as it is" >&2
    else
        "${sudo[@]}" rm -rf --one-file-system "$clean_debian_run"
    fi
    clean_debian_run=""
    clean_debian_root=""
}

clean_debian_scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
