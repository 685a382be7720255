#!/bin/sh
# mkcert.sh KEYS_DIR [NAMES]
#
# Makes the package's own CA and the certificate of the package's syslog
# server in KEYS_DIR:
#   ca.key, ca.crt          the CA (EC P-256, 10 years)
#   server.key, server.crt  the appliance's own certificate, signed by the CA
#                           (825 days), for the host name, localhost and
#                           127.0.0.1: the package's syslog server shows it,
#                           and the syslog sender presents it as a TLS client
#                           to a remote server that checks its clients
# Everything is made in a temporary directory inside KEYS_DIR and moved into
# place when complete, ca.crt last, so that a ca.crt present means a whole set.
# Keys are readable by their owner only; the server key also by the group of
# KEYS_DIR when that directory is shared with its group alone (mode 0750: the
# package's client, which presents the certificate, runs in that group).
#
# NAMES, one argument of names separated by spaces (IPv4 or IPv6 addresses,
# DNS names), are what the server certificate must name besides the host
# name, localhost and 127.0.0.1: the address the web API server listens on.
# When the set exists but its certificate lacks one of them, a new server
# certificate (and key) for all of them is made with the CA that is there; the
# CA itself is never renewed.
#
# Runs at once take turns on a lock on KEYS_DIR itself; a run that gets the
# lock after ca.crt appeared leaves the set as it is and succeeds. A run that
# does not get the lock within LOCK_WAIT seconds fails and changes nothing.
# Under the lock, each run first removes the temporary directories (.mkcert.*)
# that killed runs left behind.
set -eu

OPENSSL=/usr/bin/openssl
FLOCK=/usr/bin/flock
CA_DAYS=3650
SERVER_DAYS=825
# Well within the minute its caller waits for it, and far longer than the
# second or so that a whole set takes.
LOCK_WAIT=10

fail() {
    printf 'mkcert.sh: %s\n' "$*" >&2
    exit 1
}

[ "$#" -eq 1 ] || [ "$#" -eq 2 ] || fail "usage: mkcert.sh KEYS_DIR [NAMES]"
keys_dir=$1
wanted=${2:-}
[ -d "$keys_dir" ] || fail "not a directory: $keys_dir"
# A relative name that starts with "-" must never read as an option.
case "$keys_dir" in
    /*) ;;
    *) keys_dir=./$keys_dir ;;
esac

# The host name goes into the certificate's names; anything but a plain DNS
# name is left out rather than let it shape the configuration text.
host=$(uname -n 2>/dev/null || true)
case "$host" in
    '' | *[!A-Za-z0-9.-]* | -* | .*) host=localhost ;;
esac

# The lock lives on descriptor 9 for the rest of the script. "command" keeps
# a failed open from ending the shell before the message is printed; the
# braces keep the silenced standard error to the open alone.
{ command exec 9<"$keys_dir"; } 2>/dev/null || fail "cannot open $keys_dir"
"$FLOCK" -x -w "$LOCK_WAIT" 9 ||
    fail "$keys_dir is locked by another run: not free within $LOCK_WAIT seconds"
# A run killed outright (SIGKILL skips the EXIT trap) leaves its temporary
# directory behind, private keys and all. Under the lock no other run is
# using one, so whatever is there is such a leftover.
rm -rf -- "$keys_dir"/.mkcert.* || fail "cannot remove what earlier runs left in $keys_dir"
# Only plain addresses and DNS names reach the configuration text.
extra_ips=""
extra_dns=""
for name in $wanted; do
    case "$name" in
        *[!0-9.]*) ;;
        *)
            extra_ips="$extra_ips $name"
            continue
            ;;
    esac
    case "$name" in
        *:*)
            case "$name" in
                *[!0-9A-Fa-f:]*) ;;
                *) extra_ips="$extra_ips $name" ;;
            esac
            ;;
        '' | *[!A-Za-z0-9.-]* | -* | .*) ;;
        *) extra_dns="$extra_dns $name" ;;
    esac
done

# Whether the server certificate names every wanted address and name.
names_all() {
    for ip in $extra_ips; do
        "$OPENSSL" x509 -in "$keys_dir/server.crt" -noout -checkip "$ip" 2>/dev/null | grep -q "does match" ||
            return 1
    done
    for dns in $extra_dns; do
        "$OPENSSL" x509 -in "$keys_dir/server.crt" -noout -checkhost "$dns" 2>/dev/null | grep -q "does match" ||
            return 1
    done
    return 0
}

# A run that held the lock before this one may have made the set already.
renew=no
if [ -e "$keys_dir/ca.crt" ]; then
    # Without names the set is the download method's to keep as it is.
    if [ -z "$extra_ips$extra_dns" ]; then
        exit 0
    fi
    if [ -e "$keys_dir/server.crt" ] && [ -e "$keys_dir/server.key" ] && names_all; then
        exit 0
    fi
    [ -e "$keys_dir/ca.key" ] || fail "$keys_dir/server.crt must name$extra_ips$extra_dns, but there is no ca.key to sign a new one with"
    renew=yes
fi

umask 077
work=$(mktemp -d "$keys_dir/.mkcert.XXXXXX") || fail "cannot make a temporary directory in $keys_dir"
trap 'rm -rf -- "$work"' EXIT
trap 'exit 1' HUP INT TERM

cat >"$work/openssl.cnf" <<CNF
[req]
distinguished_name = dn
prompt = no

[dn]

[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth, clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = @names

[names]
DNS.1 = $host
DNS.2 = localhost
IP.1 = 127.0.0.1
CNF
n=2
for dns in $extra_dns; do
    n=$((n + 1))
    echo "DNS.$n = $dns" >>"$work/openssl.cnf"
done
n=1
for ip in $extra_ips; do
    n=$((n + 1))
    echo "IP.$n = $ip" >>"$work/openssl.cnf"
done

run() {
    "$@" >"$work/openssl.log" 2>&1 || {
        cat "$work/openssl.log" >&2
        fail "failed: $*"
    }
}

if [ "$renew" = yes ]; then
    cp -- "$keys_dir/ca.key" "$keys_dir/ca.crt" "$work/" || fail "cannot read the CA in $keys_dir"
else
    run "$OPENSSL" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/ca.key"
    run "$OPENSSL" req -new -x509 -config "$work/openssl.cnf" -extensions ca_ext \
        -key "$work/ca.key" -subj "/O=Orvanel/CN=Orvanel Package CA" -days "$CA_DAYS" -sha256 -out "$work/ca.crt"
fi
run "$OPENSSL" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/server.key"
run "$OPENSSL" req -new -config "$work/openssl.cnf" \
    -key "$work/server.key" -subj "/O=Orvanel/CN=$host" -sha256 -out "$work/server.csr"
run "$OPENSSL" x509 -req -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" \
    -CAcreateserial -CAserial "$work/ca.srl" \
    -extfile "$work/openssl.cnf" -extensions server_ext -days "$SERVER_DAYS" -sha256 -out "$work/server.crt"
run "$OPENSSL" verify -CAfile "$work/ca.crt" "$work/server.crt"

chmod 0644 "$work/ca.crt" "$work/server.crt"
# The keys take the directory's group, and its read bit for the group.
chgrp --reference="$keys_dir" -- "$work/ca.key" "$work/server.key" "$work/server.crt" "$work/ca.crt" ||
    fail "cannot give the keys the group of $keys_dir"
if [ -n "$(find "$keys_dir" -maxdepth 0 -perm -g+r ! -perm -o+r)" ]; then
    chmod g+r -- "$work/server.key"
fi
if [ "$renew" = yes ]; then
    # The pair is replaced, the CA kept: the certificate last, so that a
    # crash leaves the old certificate with a key it does not match rather than
    # a new certificate that a reader could mistake for a whole set.
    sync -- "$work/server.key" "$work/server.crt" || fail "cannot write the set to disk in $keys_dir"
    mv -f -- "$work/server.key" "$keys_dir/server.key" || fail "cannot move server.key into $keys_dir"
    mv -f -- "$work/server.crt" "$keys_dir/server.crt" || fail "cannot move server.crt into $keys_dir"
    sync -- "$keys_dir" || fail "cannot write $keys_dir to disk"
    exit 0
fi
# The contents are on disk before any name points at them, and the other
# three names are on disk before ca.crt is renamed: a crash at any point
# leaves either no ca.crt or a whole set.
sync -- "$work/ca.key" "$work/server.key" "$work/server.crt" "$work/ca.crt" ||
    fail "cannot write the set to disk in $keys_dir"
for f in ca.key server.key server.crt; do
    mv -f -- "$work/$f" "$keys_dir/$f" || fail "cannot move $f into $keys_dir"
done
sync -- "$keys_dir" || fail "cannot write $keys_dir to disk"
mv -f -- "$work/ca.crt" "$keys_dir/ca.crt" || fail "cannot move ca.crt into $keys_dir"
sync -- "$keys_dir" || fail "cannot write $keys_dir to disk"
