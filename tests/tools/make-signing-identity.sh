#!/bin/bash
# Makes a signing set-up like Apple's Developer ID chain, for tests, in the
# folder given: a root (root.pem), an intermediate marked as Developer ID's
# (1.2.840.113635.100.6.2.6), leaves with the critical Developer ID mark
# (1.2.840.113635.100.6.1.13), code signing, and the team in OU and UID, each
# in a PKCS#12 file with the password in password.txt:
#   identity.p12          valid now
#   expired.p12           valid only in 2020
#   unmarked.p12          without the Developer ID mark
#   nopassword.p12        valid, with an empty password
#   leafonly.p12          valid, without the certificates above the leaf
# and a time-stamping authority (tsa.pem, tsa.key, tsa-chain.pem, tsa.cnf for
# `openssl ts -reply -config tsa.cnf`).
set -euo pipefail
out=$1
team=${2:-TEAM123456}
cd "$out"
exec 2>>openssl.log

printf 'correct horse battery\n' >password.txt
chmod 600 password.txt

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -keyout root.key -out root.pem \
  -subj "/C=US/O=Harrowmint Tests/OU=Test Certification Authority/CN=Harrowmint Test Root CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

cat >intermediate.ext <<'X'
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
1.2.840.113635.100.6.2.6=DER:0500
X
openssl req -newkey rsa:2048 -nodes -keyout intermediate.key -out intermediate.csr \
  -subj "/C=US/O=Harrowmint Tests/OU=Test Certification Authority/CN=Test Developer ID Certification Authority"
openssl x509 -req -sha256 -in intermediate.csr -CA root.pem -CAkey root.key -set_serial 2 -days 3000 \
  -extfile intermediate.ext -out intermediate.pem

leaf_ext() {
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n'
  printf 'extendedKeyUsage=critical,codeSigning\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n'
  if [ "$1" = marked ]; then printf '1.2.840.113635.100.6.1.13=critical,DER:0500\n'; fi
}
leaf_ext marked >leaf.ext
leaf_ext unmarked >unmarked.ext
subject="/UID=$team/CN=Developer ID Application: Harrowmint Test ($team)/OU=$team/O=Harrowmint Test/C=US"
openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj "$subject"
openssl x509 -req -sha256 -in leaf.csr -CA intermediate.pem -CAkey intermediate.key -set_serial 3 -days 1000 \
  -extfile leaf.ext -out leaf.pem
openssl x509 -req -sha256 -in leaf.csr -CA intermediate.pem -CAkey intermediate.key -set_serial 4 -days 1000 \
  -extfile unmarked.ext -out unmarked.pem

# The expired leaf: openssl ca sets any dates.
mkdir -p ca
: >ca/index.txt
echo 05 >ca/serial
cat >ca.cnf <<'X'
[ca]
default_ca = test
[test]
database = ca/index.txt
serial = ca/serial
new_certs_dir = ca
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
X
openssl ca -batch -notext -preserveDN -config ca.cnf -cert intermediate.pem -keyfile intermediate.key \
  -in leaf.csr -startdate 20200101000000Z -enddate 20201231000000Z -extfile leaf.ext -out expired.pem

cat intermediate.pem root.pem >chain.pem
for name in identity:leaf expired:expired unmarked:unmarked; do
  openssl pkcs12 -export -inkey leaf.key -in "${name#*:}.pem" -certfile chain.pem \
    -passout file:password.txt -out "${name%%:*}.p12"
done
openssl pkcs12 -export -inkey leaf.key -in leaf.pem -certfile chain.pem -passout pass: -out nopassword.p12
openssl pkcs12 -export -inkey leaf.key -in leaf.pem -passout file:password.txt -out leafonly.p12

# The time-stamping authority, under the same root.
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' >tsa.ext
openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/C=US/O=Harrowmint Tests/CN=Test Timestamp Authority"
openssl x509 -req -sha256 -in tsa.csr -CA root.pem -CAkey root.key -set_serial 9 -days 1000 -extfile tsa.ext -out tsa.pem
cat tsa.pem root.pem >tsa-chain.pem
echo 01 >tsa-serial
cat >tsa.cnf <<X
[tsa]
default_tsa = test_tsa
[test_tsa]
serial = $PWD/tsa-serial
signer_cert = $PWD/tsa.pem
signer_key = $PWD/tsa.key
certs = $PWD/tsa-chain.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
ess_cert_id_chain = no
ess_cert_id_alg = sha256
accuracy = secs:1
ordering = yes
tsa_name = no
X
