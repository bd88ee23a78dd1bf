#!/bin/bash
# Makes the certificates of the TLS tests in the given folder: a test CA, a CA-signed leaf
# for 127.0.0.1, a self-signed certificate for 127.0.0.1, a CA-signed certificate for
# "otherhost" and a CA-signed one for 127.0.0.1 that expired long ago. Made at test time so
# no key is ever committed; EC keys keep it fast.
set -euo pipefail

out=${1:?usage: make-test-certificates.sh <output folder>}
rm -rf "$out"
mkdir -p "$out"
cd "$out"

key_options=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)

openssl req -x509 "${key_options[@]}" -keyout ca.key -out ca.pem -days 3650 -subj "/CN=RAVIX Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

openssl req -x509 "${key_options[@]}" -keyout selfsigned.key -out selfsigned.pem -days 3650 \
    -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null

# CA-signed leaves: name, subject, subject alternative name.
sign() {
    local name=$1 subject=$2 altName=$3
    openssl req "${key_options[@]}" -keyout "$name.key" -out "$name.csr" -subj "$subject" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nsubjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$altName" >"$name.ext"
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
        -extfile "$name.ext" -out "$name.pem" 2>/dev/null
}
sign leaf "/CN=127.0.0.1" "IP:127.0.0.1"
sign otherhost "/CN=otherhost" "DNS:otherhost"

# "openssl x509" cannot date a certificate in the past; "openssl ca" can.
mkdir -p ca-db
: >ca-db/index.txt
echo 1000 >ca-db/serial
cat >ca-db/ca.cnf <<CNF
[ca]
default_ca = test_ca
[test_ca]
database = ca-db/index.txt
serial = ca-db/serial
new_certs_dir = ca-db
certificate = ca.pem
private_key = ca.key
default_md = sha256
policy = any_policy
copy_extensions = none
x509_extensions = leaf_extensions
[any_policy]
commonName = supplied
[leaf_extensions]
basicConstraints = CA:FALSE
subjectAltName = IP:127.0.0.1
extendedKeyUsage = serverAuth
CNF
openssl req "${key_options[@]}" -keyout expired.key -out expired.csr -subj "/CN=127.0.0.1" 2>/dev/null
openssl ca -batch -config ca-db/ca.cnf -startdate 20200101000000Z -enddate 20210101000000Z \
    -in expired.csr -out expired.pem -notext 2>/dev/null

echo "test certificates made in $out"
