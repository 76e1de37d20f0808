#!/bin/sh
# Makes, in $1, a throwaway CA and a localhost server certificate signed by it (ca.pem,
# server.pem, server.key), and a second CA nobody trusts with its own localhost certificate
# (untrusted-server.pem, untrusted-server.key). Valid for one day.
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
make_ca() {  # name
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
        -subj "/CN=TovrinAI $1" -keyout "$1.key" -out "$1.pem" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
make_server() {  # ca prefix
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
        -keyout "$2.key" -out "$2.csr" 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > ext.cnf
    openssl x509 -req -in "$2.csr" -CA "$1.pem" -CAkey "$1.key" -CAcreateserial -days 1 \
        -extfile ext.cnf -out "$2.pem" 2>/dev/null
}
make_ca ca
make_server ca server
make_ca untrusted-ca
make_server untrusted-ca untrusted-server
rm -f ./*.csr ./*.srl ext.cnf
