#!/usr/bin/env python3
"""Makes a throw-away certificate authority and server certificates for TLS tests, with the openssl
command line, in a directory of the test's own. Nothing here is trusted by the system: a client
trusts the CA only when the test points SSL_CERT_FILE (or SSL_CERT_DIR) at it.

As a module:
    paths = testca.make(workdir)    # a dict of the paths below

From the command line (for tests written in other languages):
    testca.py DIR                    # prints "NAME path" lines, then "READY"

Files made in DIR (all PEM):
    ca.pem              the test CA's certificate (trust this one)
    cadir/              a hashed directory holding ca.pem (for SSL_CERT_DIR)
    other-ca.pem        a second CA that signed nothing the servers show (trust it to trust nothing)
    server.key          the one private key of every server certificate below
    localhost.pem       for DNS:localhost and IP:127.0.0.1, valid now
    other.pem           for DNS:other.example only, valid now
    expired.pem         for DNS:localhost and IP:127.0.0.1, valid in January 2020 only
"""

import os
import shutil
import subprocess
import sys

CA_CONFIG = """\
[ ca ]
default_ca = test_ca

[ test_ca ]
dir = {work}
database = {work}/ca-db/index.txt
new_certs_dir = {work}/ca-db
certificate = {work}/ca.pem
private_key = {work}/ca.key
serial = {work}/ca-db/serial
default_md = sha256
policy = policy_any
unique_subject = no
copy_extensions = none

[ policy_any ]
commonName = supplied

[ server_ext ]
subjectAltName = {names}
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
"""

EXTENSIONS = """\
subjectAltName = {names}
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
"""

LOCAL_NAMES = "DNS:localhost, IP:127.0.0.1"
OTHER_NAMES = "DNS:other.example"


def run(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def new_key(path, cwd):
    run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", path, cwd=cwd)


def new_ca(name, common_name, cwd):
    new_key(name + ".key", cwd)
    run("req", "-x509", "-new", "-key", name + ".key", "-out", name + ".pem", "-days", "3650",
        "-subj", "/CN=" + common_name,
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=cwd)


def common_name(names):
    """The subject's name: the first DNS name of the certificate."""
    return names.split(",")[0].strip().split(":", 1)[1]


def signed_now(name, names, serial, cwd):
    """A server certificate for names, signed by the test CA, valid from now for 30 days."""
    with open(os.path.join(cwd, name + ".ext"), "w", encoding="ascii") as f:
        f.write(EXTENSIONS.format(names=names))
    run("req", "-new", "-key", "server.key", "-subj", "/CN=" + common_name(names), "-out", name + ".csr", cwd=cwd)
    run("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", str(serial),
        "-days", "30", "-sha256", "-extfile", name + ".ext", "-out", name + ".pem", cwd=cwd)


def signed_in_the_past(name, names, cwd):
    """A server certificate whose whole validity lies in the past: openssl ca sets both dates."""
    database = os.path.join(cwd, "ca-db")
    os.makedirs(database, exist_ok=True)
    open(os.path.join(database, "index.txt"), "w").close()
    with open(os.path.join(database, "serial"), "w", encoding="ascii") as f:
        f.write("1000\n")
    config = os.path.join(cwd, "ca.cnf")
    with open(config, "w", encoding="ascii") as f:
        f.write(CA_CONFIG.format(work=cwd, names=names))
    run("req", "-new", "-key", "server.key", "-subj", "/CN=" + common_name(names), "-out", name + ".csr", cwd=cwd)
    run("ca", "-batch", "-config", config, "-in", name + ".csr", "-out", name + ".pem", "-notext",
        "-startdate", "20200101000000Z", "-enddate", "20200201000000Z", "-extensions", "server_ext", cwd=cwd)


def make(workdir):
    work = os.path.abspath(workdir)
    os.makedirs(work, exist_ok=True)
    new_ca("ca", "pakfetch test CA", work)
    new_ca("other-ca", "unrelated test CA", work)
    new_key("server.key", work)
    signed_now("localhost", LOCAL_NAMES, 1, work)
    signed_now("other", OTHER_NAMES, 2, work)
    signed_in_the_past("expired", LOCAL_NAMES, work)
    cadir = os.path.join(work, "cadir")
    os.makedirs(cadir, exist_ok=True)
    shutil.copy(os.path.join(work, "ca.pem"), os.path.join(cadir, "ca.pem"))
    run("rehash", cadir, cwd=work)
    paths = {
        "ca": os.path.join(work, "ca.pem"),
        "cadir": cadir,
        "other_ca": os.path.join(work, "other-ca.pem"),
        "key": os.path.join(work, "server.key"),
        "localhost": os.path.join(work, "localhost.pem"),
        "other": os.path.join(work, "other.pem"),
        "expired": os.path.join(work, "expired.pem"),
    }
    return paths


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: testca.py DIR\n")
        sys.exit(2)
    try:
        paths = make(sys.argv[1])
    except subprocess.CalledProcessError as failure:
        sys.stderr.write("openssl failed: %s\n%s" % (" ".join(failure.cmd), failure.stderr.decode(errors="replace")))
        sys.exit(1)
    for name, path in paths.items():
        print("%s %s" % (name.upper(), path))
    print("READY", flush=True)


if __name__ == "__main__":
    main()
