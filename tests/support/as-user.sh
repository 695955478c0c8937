#!/bin/sh
# Runs a test program as the user "nobody" when started as root (as CI is), else as it is.
# The other user may be unable to reach the build (a clone below a 0700 home folder), so it
# runs a copy of the program, of the files named with --with and of the libraries of LIBDIR,
# in a folder made for it; where no such folder can be made, the test is skipped (77).
# Usage: as-user.sh LIBDIR [--with FILE]... PROGRAM [ARGUMENT...]
set -eu
libdir=$1
shift
with=""
while [ "$1" = "--with" ]; do
    with="$with $2"
    shift 2
done
program=$1
shift
if [ "$(id -u)" != 0 ]; then
    exec "$program" "$@"
fi
if ! command -v setpriv >/dev/null 2>&1; then
    echo "SKIP: setpriv is missing, so the test cannot run as another user"
    exit 77
fi
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

work=""
for base in "${TMPDIR:-/tmp}" /tmp /var/tmp; do
    work=$(mktemp -d "$base/tintora-as-user.XXXXXX" 2>/dev/null) || continue
    chmod 0755 "$work"
    if as_nobody test -x "$work"; then
        break
    fi
    rm -rf "$work"
    work=""
done
if [ -z "$work" ]; then
    echo "SKIP: no temporary folder that the user nobody can reach"
    exit 77
fi
trap 'rm -rf "$work"' EXIT INT TERM
cp "$program" $with "$work/"
for library in "$libdir"/*.so*; do
    [ -e "$library" ] && cp -P "$library" "$work/"
done
# A leak checker's suppressions file in the clone is out of that user's reach too.
case "${LSAN_OPTIONS:-}" in
*suppressions=*)
    suppressions=$(printf '%s\n' "$LSAN_OPTIONS" | tr ':' '\n' | sed -n 's/^suppressions=//p')
    cp "$suppressions" "$work/lsan.supp"
    LSAN_OPTIONS=$(printf '%s\n' "$LSAN_OPTIONS" |
        sed -E "s#(^|:)suppressions=[^:]*#\1suppressions=$work/lsan.supp#")
    export LSAN_OPTIONS
    ;;
esac
chmod -R a+rX "$work"
status=0
LD_LIBRARY_PATH="$work${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    as_nobody "$work/$(basename "$program")" "$@" || status=$?
exit "$status"
