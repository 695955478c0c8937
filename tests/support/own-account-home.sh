#!/bin/bash
# Runs a command with an empty state folder of its own laid over the one the program keeps in
# the home folder the password database gives this user (.local/state/tintora). The program
# keeps its single-instance lock there whatever the environment says, so every test that starts
# it (several at a time, beside the user's own copy) needs a folder of its own; the rest of the
# home folder (a clone of the sources, tools) stays as it is. As root the command runs in a
# private mount namespace; as another user in a user namespace of its own in which the user is
# root; where neither can be made the test is skipped (77).
# Usage: own-account-home.sh COMMAND [ARGUMENT...]
set -u
if [ -z "${TINTORA_TEST_ACCOUNT_HOME:-}" ]; then
    export TINTORA_TEST_ACCOUNT_HOME=1
    if [ "$(id -u)" = 0 ]; then
        exec unshare -m --propagation private "$0" "$@"
    fi
    if ! unshare -r -m --propagation private true 2>/dev/null; then
        echo "SKIP: no mount namespace of its own can be made for the test's home folder"
        exit 77
    fi
    exec unshare -r -m --propagation private "$0" "$@"
fi
home=$(getent passwd "$(id -u)" | cut -d: -f6)
if [ -z "$home" ] || [ ! -d "$home" ]; then
    echo "SKIP: this user has no home folder in the password database"
    exit 77
fi
# Only the program's folder is covered where it can be made; otherwise (the user mapped to root
# in a namespace of its own, whose home is not the user's) the whole home folder is.
state=$home/.local/state/tintora
over=$(mktemp -d "${TMPDIR:-/tmp}/tintora-account-state.XXXXXX")
target=$state
if ! (umask 077 && mkdir -p "$state") 2>/dev/null; then
    target=$home
fi
trap 'umount "$target" 2>/dev/null; rm -rf "$over"' EXIT
if ! mount --bind "$over" "$target"; then
    echo "FAIL: cannot lay a folder over $target"
    exit 1
fi
"$@"
