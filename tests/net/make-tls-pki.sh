#!/usr/bin/env bash
# Makes the throwaway PKI of the TLS tests in DIR: a root, an intermediate and leaves signed by it
# (DNS, wildcard, IP, common name only, no common name, RSA), a self-signed leaf and a second root
# that nothing trusts. Each leaf X has X.pem, X.key and X-chain.pem (leaf, then intermediate).
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
[[ -f done ]] && exit 0

ec() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }

ca() { # name subject [signer]
  ec "$1.key"
  if [[ $# -eq 2 ]]; then
    openssl req -x509 -new -key "$1.key" -subj "$2" -days 3650 -out "$1.pem" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  else
    openssl req -new -key "$1.key" -subj "$2" -out "$1.csr" 2>/dev/null
    printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 3650 -extfile "$1.ext" \
      -out "$1.pem" 2>/dev/null
  fi
}

leaf() { # name subject extensions [keytype]
  if [[ ${4:-ec} == rsa ]]; then
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null
  else
    ec "$1.key"
  fi
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "extendedKeyUsage=serverAuth" $3 >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA intermediate.pem -CAkey intermediate.key -CAcreateserial -days 825 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  cat "$1.pem" intermediate.pem >"$1-chain.pem"
}

ca root "/C=ZZ/O=Zevolan Test/CN=Zevolan Test Root"
ca intermediate "/C=ZZ/O=Zevolan Test/CN=Zevolan Test Intermediate" root
ca otherroot "/CN=Untrusted Test Root"
leaf localhost "/C=ZZ/O=Zevolan Test/CN=localhost" "subjectAltName=DNS:localhost,DNS:a.b.c.d,IP:127.0.0.1"
leaf wildcard "/CN=wildcard" "subjectAltName=DNS:*.c.d"
leaf suffix "/CN=suffix" "subjectAltName=DNS:c.d"
leaf cnonly "/CN=localhost" ""
leaf ipsan "/CN=ipsan" "subjectAltName=IP:127.0.0.1"
leaf nocn "/O=Zevolan Test/OU=No Common Name" "subjectAltName=DNS:nocn.test"
leaf rsa "/CN=localhost" "subjectAltName=DNS:localhost" rsa
leaf other "/CN=other.test" "subjectAltName=DNS:other.test"
# A leaf for clients only: no server may present it.
ec clientonly.key
openssl req -new -key clientonly.key -subj "/CN=localhost" -out clientonly.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=clientAuth\n' >clientonly.ext
openssl x509 -req -in clientonly.csr -CA intermediate.pem -CAkey intermediate.key -CAcreateserial -days 825 \
  -extfile clientonly.ext -out clientonly.pem 2>/dev/null
cat clientonly.pem intermediate.pem >clientonly-chain.pem
# A leaf whose chain ends at a root that no trust store holds.
ec untrusted.key
openssl req -new -key untrusted.key -subj "/CN=localhost" -out untrusted.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost\n' >untrusted.ext
openssl x509 -req -in untrusted.csr -CA otherroot.pem -CAkey otherroot.key -CAcreateserial -days 825 \
  -extfile untrusted.ext -out untrusted.pem 2>/dev/null
cp untrusted.pem untrusted-chain.pem
# A self-signed leaf.
ec selfsigned.key
openssl req -x509 -new -key selfsigned.key -subj "/CN=localhost" -days 825 -addext subjectAltName=DNS:localhost \
  -out selfsigned.pem 2>/dev/null
cp selfsigned.pem selfsigned-chain.pem
touch done
