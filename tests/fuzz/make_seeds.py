#!/usr/bin/env python3
"""Writes the edge inputs of the fuzz targets that read structured inputs into their seed corpora
(tests/fuzz/corpus/<target>/): answers and files at their length limits and one byte short of
them, each failure a device can show, and the well-formed inputs the targets start from. The
PKCS#12 and PKCS#7 seeds are made with the openssl command. Run it from any folder; it replaces
the files it writes and leaves other seeds alone.

make_seeds.py --check FOLDER checks the seeds instead of writing them, with the fuzz targets built
in FOLDER: every seed a recipe here writes (but those made with openssl, which differ at every run)
is committed as the recipe writes it, and every seed that names the exports it is for calls them
when its target runs it (each replayed with FUZZ_MARK_INPUTS set, the library's log then tells
which input made which calls; an export named with "=0" must succeed at least once, "*N" at least
N times)."""
import os
import re
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
DATA = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data")
# (target, name, bytes, the exports the seed is for), in the order the recipes write them.
SEEDS = []
WRITE = True


def seed(target, name, data, calls=()):
    SEEDS.append((target, name, data, tuple(calls)))
    if not WRITE:
        return
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def u32be(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def u32le(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


# --- fuzz_inquiry: a count, then per node (name and failure) (status value) (length) (INQUIRY
# bytes); then the answers of vendor receives (a length byte, then the bytes).
def inquiry_template(vendor, product, revision):
    return bytes(8) + vendor + product + revision


MASS0 = inquiry_template(b"VORTAN  ", b"ZQW shuikong  \0\0", b"1.00")
MASS1 = bytes([0, 0, 2, 2, 0x1F, 0, 0, 0]) + b"VORTAN  " + b"ZQW_SK_Ukey     " + b"1.02"
MASS2 = bytes([0, 0, 2, 2, 0x1F, 0, 0, 0]) + b"TELVAR  " + b" " * 16 + bytes(4)
PCIE = inquiry_template(b"VORTAN  ", b"PCI shuikong  \0\0", b"1.00")
NAMES = {"sg2": 0, "sg3": 1, "sdb": 2, "sdc": 3, "mass1": 4, "mass0": 5, "mass2": 6, "pcie1": 7}


def node(name, inquiry, failure=0, status=0):
    return bytes([NAMES[name] | failure << 3, status, len(inquiry)]) + inquiry


def inquiry_seeds():
    t = "fuzz_inquiry"
    seed(t, "no-nodes", b"\x00")
    seed(t, "each-family", bytes([4]) + node("sg2", MASS0) + node("sg3", MASS1) + node("mass2", MASS2) +
         node("sdb", PCIE))
    for label, answer in (("mass0", MASS0), ("mass1", MASS1), ("mass2", MASS2), ("pcie", PCIE)):
        name = "sdc" if label == "pcie" else "sg3"
        seed(t, label + "-36", bytes([1]) + node(name, answer))
        seed(t, label + "-35", bytes([1]) + node(name, answer[:35]))
        seed(t, label + "-32", bytes([1]) + node(name, answer[:32]))
        seed(t, label + "-31", bytes([1]) + node(name, answer[:31]))
        seed(t, label + "-longer", bytes([1]) + node(name, answer + b"EXTRA BYTES" * 2))
    seed(t, "empty-answer", bytes([1]) + node("sg3", b""))
    for failure in range(1, 7):
        seed(t, "failure-%d" % failure, bytes([2]) + node("sg3", MASS1, failure, 0x02) + node("sg2", MASS1))
    seed(t, "six-nodes", bytes([6]) + b"".join(node(n, MASS1) for n in ("sg2", "sg3", "sdb", "sdc", "mass1", "pcie1")))
    # Keys named by their family: their connection reads the revision and asks vendor commands.
    answers = b"".join(bytes([len(a)]) + a for a in (bytes(16) + b"\x90\x00", b"\x90\x00", bytes(40) + b"\x90\x00"))
    seed(t, "named-keys", bytes([3]) + node("mass1", MASS1) + node("mass0", MASS0) + node("mass2", MASS2) + answers)
    seed(t, "named-revision-short", bytes([1]) + node("mass1", MASS1[:33]) + answers)


# --- fuzz_time_server: a mode byte (1: the origin echoes the request, 2: a second datagram),
# then the datagram.
def ntp(flags=0x24, stratum=2, seconds=0xE9000000, length=48):
    packet = bytes([flags, stratum]) + bytes(38) + u32be(seconds) + bytes(4)
    return (packet + bytes(max(0, length - 48)))[:length]


def time_server_seeds():
    t = "fuzz_time_server"
    seed(t, "answer", b"\x01" + ntp())
    seed(t, "answer-47", b"\x01" + ntp(length=47))
    seed(t, "answer-49", b"\x01" + ntp(length=49))
    seed(t, "answer-512", b"\x01" + ntp(length=512))
    seed(t, "answer-513", b"\x01" + ntp(length=513))
    seed(t, "empty", b"\x01")
    seed(t, "origin-not-echoed", b"\x00" + ntp())
    seed(t, "client-mode", b"\x01" + ntp(flags=0x23))
    seed(t, "unsynchronised", b"\x01" + ntp(stratum=0))
    seed(t, "seconds-zero", b"\x01" + ntp(seconds=0))
    seed(t, "era-1", b"\x01" + ntp(seconds=0x10000000))
    seed(t, "twice", b"\x03" + ntp())


# --- fuzz_config_files: two length bytes (settings, logging), then the three files.
def config(settings=b"", logging=b"", pcie=b""):
    return bytes([len(settings), len(logging)]) + settings + logging + pcie


def config_seeds():
    t = "fuzz_config_files"
    seed(t, "all-valid", config(
        b"mass1.key_write_key=3B90F61A24C8E5D7109BF3A6C2E48D05\ncrypt.time_server=127.0.0.1\n"
        b"crypt.time_server_port=123\np11.init_token_user_pin=12345678\n",
        b"level=1\ndir=/tmp/token-log\n", b"/dev/sdc\n"))
    seed(t, "wrong-forms", config(
        b"mass1.key_write_key=3B90F61A24C8E5D7109BF3A6C2E48D0\nmass0.mf_key_record=XYZ\n"
        b"crypt.time_server_port=65536\nmass0.reference4_pin=12345\nmass1.default_user_pin=12345678901234567\n",
        b"level=4\n", b""))
    seed(t, "limits", config(
        b"crypt.time_server_port=1\nmass0.init_user_pin=123456\nmass0.init_admin_pin=1234567890123456\n"
        b"mass1.app_wide_key=" + b"A" * 64 + b"\n",
        b"level=3\r\ndir=/tmp/x\r\n", b"/dev/sdc"))
    seed(t, "crlf-comments", config(b"# comment\r\n=\r\nno equals\r\ncrypt.time_server=\r\n \r\n",
                                    b"levelx=2\ndir\n", b"\n/dev/sdc"))
    # "level" where the logging reader's 128-byte lines split a long line.
    seed(t, "long-lines", config(b"crypt.time_server=" + b"h" * 200 + b"\n",
                                 b"x" * 127 + b"level=2\n" + b"dir=" + b"d" * 100 + b"\n",
                                 b"/dev/" + b"s" * 300))
    seed(t, "binary", config(b"mass1.dev_auth_key=\x00\xff\n", b"level=\x001\n", b"/dev/sd\x00c\n"))
    seed(t, "empty", config())


# --- fuzz_pfx_token: a flag byte (odd: make the MAC again under the PIN), then the file.
def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


def pfx_seeds(work):
    t = "fuzz_pfx_token"
    key, cert = os.path.join(work, "k.pem"), os.path.join(work, "c.pem")
    ca_key, ca = os.path.join(work, "ca.pem"), os.path.join(work, "cacert.pem")
    openssl("req", "-x509", "-newkey", "rsa:1024", "-nodes", "-subj", "/CN=fuzz", "-days", "3650",
            "-keyout", key, "-out", cert)
    openssl("req", "-x509", "-newkey", "rsa:1024", "-nodes", "-subj", "/CN=fuzz CA", "-days", "3650",
            "-keyout", ca_key, "-out", ca)
    fast = ["-noiter", "-nomaciter", "-passout", "pass:fuzz-pin-1234"]
    variants = {
        "3des": ["-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-3DES", "-macalg", "sha1"],
        "rc2": ["-legacy", "-keypbe", "PBE-SHA1-RC2-40", "-certpbe", "PBE-SHA1-RC2-40", "-macalg", "sha1"],
        "aes": [],
        "no-cert": ["-nocerts", "-keypbe", "PBE-SHA1-3DES", "-macalg", "sha1"],
        "no-key": ["-nokeys", "-certpbe", "PBE-SHA1-3DES", "-macalg", "sha1"],
        "chain": ["-certfile", ca, "-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-3DES", "-macalg", "sha1"],
        "cert-in-clear": ["-certpbe", "NONE", "-keypbe", "PBE-SHA1-3DES", "-macalg", "sha1"],
        "key-in-clear": ["-keypbe", "NONE", "-certpbe", "PBE-SHA1-3DES", "-macalg", "sha1"],
        "all-in-clear": ["-keypbe", "NONE", "-certpbe", "NONE", "-macalg", "sha1"],
        "aes-sha1-mac": ["-macalg", "sha1"],
        # The key bag under PBES2, which the token does not decipher, and the certificates in clear.
        "aes-key-cert-in-clear": ["-certpbe", "NONE", "-macalg", "sha1"],
    }
    for name, options in variants.items():
        inkey = [] if name == "no-key" else ["-inkey", key]
        incert = [] if name == "no-cert" else ["-in", cert]
        pfx = openssl("pkcs12", "-export", *inkey, *incert, *fast, *options, data=b"")
        seed(t, name, b"\x00" + pfx)
        seed(t, name + "-remac", b"\x01" + pfx)
    whole = openssl("pkcs12", "-export", "-inkey", key, "-in", cert, *fast, *variants["3des"])
    seed(t, "cut-short", b"\x00" + whole[:-1])
    seed(t, "half", b"\x01" + whole[: len(whole) // 2])
    seed(t, "empty", b"\x00")
    # Every count at the cap, with a MAC that matches under the PIN: the most work a token may ask.
    seed(t, "iterations-all-at-cap", b"\x00" + openssl("pkcs12", "-export", "-inkey", key, "-in", cert, "-passout",
                                                      "pass:fuzz-pin-1234", "-iter", str(MAX_ITERATIONS),
                                                      *variants["3des"]))
    return key, cert, whole


# --- fuzz_pkcs12: files whose MAC the target checks under its PIN "1234" (SHA-1, few iterations),
# and one under another PIN and one with another MAC digest; and files whose iteration counts are
# written anew (iteration_seeds).
def pkcs12_seeds(key, cert):
    t = "fuzz_pkcs12"
    base = ["pkcs12", "-export", "-inkey", key, "-in", cert, "-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-3DES",
            "-noiter"]
    mac_sha1 = openssl(*base, "-nomaciter", "-macalg", "sha1", "-passout", "pass:1234")
    seed(t, "mac-sha1", mac_sha1)
    seed(t, "mac-sha1-other-pin", openssl(*base, "-nomaciter", "-macalg", "sha1", "-passout", "pass:4321"))
    seed(t, "mac-sha256", openssl(*base, "-nomaciter", "-macalg", "sha256", "-passout", "pass:1234"))
    # Every count at the cap, with a MAC that matches under the PIN: the most work a file may ask.
    base[-1] = "-iter"
    seed(t, "iterations-all-at-cap", openssl(*base, str(MAX_ITERATIONS), "-macalg", "sha1", "-passout", "pass:1234"))
    return mac_sha1


# --- Iteration counts. The PKCS#12 readers refuse counts above MAX_ITERATIONS (the library's
# kMaxIterations): each derivation of a key from the PIN then takes a bounded time. A count is an
# INTEGER after the salt's OCTET STRING in the MAC's data and in the parameters of each PBE; the
# seeds hold counts of one to four octets near and past the cap, and five-octet ones, at each place.
MAX_ITERATIONS = 1000000
ITERATION_COUNTS = (0, 1, 0x80, 2048, MAX_ITERATIONS - 1, MAX_ITERATIONS, MAX_ITERATIONS + 1, 0x7FFFFF, 0x800000,
                    0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, -1)
KEY_BAG = bytes.fromhex("2a864886f70d010c0a0102")  # pkcs8ShroudedKeyBag
ENCRYPTED_DATA = bytes.fromhex("2a864886f70d010706")  # encryptedData


def der_node(data, at):
    """(tag, start of the content, end) of the TLV at `at`, or None."""
    if at + 2 > len(data):
        return None
    tag, n = data[at], data[at + 1]
    at += 2
    if n & 0x80:
        width = n & 0x7F
        if width == 0 or width > 4 or at + width > len(data):
            return None
        n = int.from_bytes(data[at:at + width], "big")
        at += width
    return (tag, at, at + n) if at + n <= len(data) else None


def der_parse(data):
    """The TLVs of `data` as a list of [tag, content], a constructed content (and an OCTET STRING
    that holds exactly one SEQUENCE) a list again; None when `data` is not whole TLVs."""
    out, at = [], 0
    while at < len(data):
        node = der_node(data, at)
        if node is None:
            return None
        tag, start, end = node
        content = data[start:end]
        if tag & 0x20:
            inner = der_parse(content)
            if inner is None:
                return None
            content = inner
        elif tag == 0x04 and content[:1] == b"\x30":
            # (A salt or a ciphertext that reads as one by chance is written back as it was.)
            inner = der_parse(content)
            if inner is not None and len(inner) == 1 and der_write(inner) == content:
                content = inner
        out.append([tag, content])
        at = end
    return out


def der_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def der_write(nodes):
    out = b""
    for tag, content in nodes:
        body = der_write(content) if isinstance(content, list) else content
        out += bytes([tag]) + der_length(len(body)) + body
    return out


def iteration_places(nodes, where="mac", out=None):
    """Each iteration count of a PFX as (where, the node): "mac", "key" (a shrouded key bag's PBE) or
    "certs" (the encrypted data's PBE), in the order of the file."""
    out = [] if out is None else out
    if nodes and nodes[0][0] == 0x06 and nodes[0][1] in (KEY_BAG, ENCRYPTED_DATA):
        where = "key" if nodes[0][1] == KEY_BAG else "certs"
    for i, node in enumerate(nodes):
        if node[0] == 0x02 and i > 0 and nodes[i - 1][0] == 0x04:
            out.append((where, node))
        elif isinstance(node[1], list):
            iteration_places(node[1], where, out)
    return out


def der_integer(v):
    """A count as an INTEGER's content: the fewest octets, and for 0x80000000 and 0xFFFFFFFF the
    five of a positive number past 32 bits' sign."""
    if v < 0:
        return (v & 0xFF).to_bytes(1, "big")
    n = v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big")
    return n


def with_count(pfx, where, count):
    """`pfx` with the counts at `where` set to `count` (the MAC's: one added where the file has
    none)."""
    nodes = der_parse(pfx)
    places = [node for w, node in iteration_places(nodes) if w == where]
    if where == "mac" and not places:
        mac = nodes[0][1][-1][1]  # the MAC's data: DigestInfo and salt
        mac.append([0x02, b""])
        places = [mac[-1]]
    if not places:
        raise ValueError("no %s count in the file" % where)
    for node in places:
        node[1] = der_integer(count)
    return der_write(nodes)


def iteration_seeds(pfx_token_file, pkcs12_file):
    """The counts of ITERATION_COUNTS at each place: in fuzz_pfx_token's file (the MAC's count as it
    is; the PBEs' with the MAC made again under the PIN, so that the token goes on to decipher),
    and in fuzz_pkcs12's file."""
    for count in ITERATION_COUNTS:
        name = "%x" % count if count >= 0 else "negative"
        for where in ("mac", "key", "certs"):
            flag = b"\x00" if where == "mac" else b"\x01"
            seed("fuzz_pfx_token", "iterations-%s-%s" % (where, name), flag + with_count(pfx_token_file, where, count))
            seed("fuzz_pkcs12", "iterations-%s-%s" % (where, name), with_count(pkcs12_file, where, count))


# --- fuzz_crypt_messages: a function byte, then numbers and two-byte-length fields.
def field(b):
    return struct.pack(">H", len(b)) + b


def crypt_seeds(work, key, cert):
    t = "fuzz_crypt_messages"
    cert_der = openssl("x509", "-in", cert, "-outform", "DER")
    content = b"tax return 2024"
    content_file = os.path.join(work, "content")
    with open(content_file, "wb") as f:
        f.write(content)
    signed = openssl("smime", "-sign", "-binary", "-nodetach", "-in", content_file, "-signer", cert, "-inkey", key,
                     "-outform", "DER", "-md", "sha1")
    detached = openssl("smime", "-sign", "-binary", "-in", content_file, "-signer", cert, "-inkey", key,
                       "-outform", "DER", "-md", "sha1")
    enveloped = openssl("smime", "-encrypt", "-binary", "-des3", "-in", content_file, "-outform", "DER", cert)
    signature = openssl("dgst", "-sha1", "-sign", key, content_file)
    # Without authenticated attributes (the form the message parser reads), with the content in the
    # message or given apart, under SHA-1 and MD5.
    for md in ("sha1", "md5"):
        plain = openssl("cms", "-sign", "-binary", "-noattr", "-nodetach", "-in", content_file, "-signer", cert,
                        "-inkey", key, "-outform", "DER", "-md", md)
        plain_detached = openssl("cms", "-sign", "-binary", "-noattr", "-in", content_file, "-signer", cert,
                                 "-inkey", key, "-outform", "DER", "-md", md)
        seed(t, "signed-no-attributes-" + md, bytes([0]) + u32be(0) + field(plain) + field(b"") + field(cert_der))
        seed(t, "signed-no-attributes-detached-" + md, bytes([0]) + u32be(0) + field(plain_detached) +
             field(content) + field(cert_der))
        seed(t, "signed-no-attributes-carried-cert-" + md, bytes([0]) + u32be(0) + field(plain) + field(b"") +
             field(b""))
    seed(t, "signed", bytes([0]) + u32be(0) + field(signed) + field(b"") + field(cert_der))
    # The PKCS#11 side's certificate walker: an RSA certificate.
    seed("fuzz_p11_der", "certificate", cert_der)
    seed(t, "signed-detached", bytes([0]) + u32be(0) + field(detached) + field(content) + field(cert_der))
    seed(t, "signed-cut", bytes([0]) + u32be(0) + field(signed[:-1]) + field(b"") + field(cert_der[:-1]))
    seed(t, "signed-hash", bytes([0]) + u32be(0x10) + field(detached) + field(bytes(20)) + field(b""))
    seed(t, "enveloped", bytes([1]) + field(enveloped) + field(b"") + field(cert_der))
    seed(t, "enveloped-cut", bytes([1]) + field(enveloped[:-1]) + field(b"") + field(b""))
    seed(t, "signature", bytes([2]) + u32be(6) + u32be(32) + field(content) + field(signature) + field(cert_der))
    seed(t, "signature-short", bytes([2]) + u32be(6) + u32be(32) + field(content) + field(signature[:-1]) +
         field(cert_der))
    seed(t, "envelope-for", bytes([3]) + u32be(1026) + u32be(6) + u32be(0) + field(content) + field(cert_der))
    seed(t, "envelope-for-cut-cert", bytes([3]) + u32be(1026) + u32be(6) + u32be(0) + field(content) +
         field(cert_der[:-1]))
    for alg in (0x101, 0x102, 0x401, 0x402, 0x404, 0x408):
        seed(t, "encrypt-%x" % alg, bytes([4]) + u32be(alg) + field(bytes(range(16))) + field(bytes(32)) +
             field(b"0123456789abcdef"))
        # 10: the same function (10 % 6 == 4) with bit 3, decryption.
        seed(t, "decrypt-%x" % alg, bytes([10]) + u32be(alg) + field(bytes(range(16))) + field(bytes(31)) +
             field(b"0123456789abcdef0123456789abcdef0"))
    # 16: the same function with bit 4, no IV text.
    seed(t, "encrypt-no-iv", bytes([16]) + u32be(0x402) + field(bytes(16)) + field(bytes(16)) + field(b""))
    for alg in (544, 528, 6, 5):
        seed(t, "hash-sign-%d" % alg, bytes([5]) + u32be(alg) + field(content))


# --- fuzz_p11_exports: operations, each an operation byte, then mechanisms (selector, length,
# parameter) and templates (count, then entries: type selector, length, value).
TYPES = {"CLASS": 0, "KEY_TYPE": 1, "TOKEN": 2, "PRIVATE": 3, "LABEL": 4, "VALUE": 5, "VALUE_LEN": 6,
         "MODULUS_BITS": 7, "MODULUS": 8, "PUBLIC_EXPONENT": 9, "ENCRYPT": 25, "DECRYPT": 26, "WRAP": 27,
         "UNWRAP": 28}
MECHS = {"RSA_GEN": 0, "RSA_PKCS": 1, "RSA_X_509": 2, "SHA1_RSA": 4, "RC2_ECB": 5, "RC2_CBC": 6, "RC4": 7,
         "DES_CBC": 9, "DES3_ECB": 11, "DES3_CBC": 12, "DES3_CBC_PAD": 13, "SHA_1": 16}


def template(*entries):
    out = bytes([len(entries)])
    for name, value in entries:
        if value is None:
            out += bytes([TYPES[name], 0xFF, 4])
        else:
            out += bytes([TYPES[name], len(value)]) + value
    return out


def mech(name, parameter=b""):
    return bytes([MECHS[name], len(parameter)]) + parameter


def p11_seeds():
    t = "fuzz_p11_exports"
    # The module's key pair, and a container of the input's own: the target keeps inputs from
    # making keys in the container of its pair.
    pair_label = b"FuzzCon&RSAKey2"
    label = b"FuzzGen&RSAKey2"
    des3 = bytes(range(1, 25))
    seed(t, "create-data", b"\x00" + template(("CLASS", u32le(0)), ("TOKEN", b"\x00"), ("LABEL", b"data")))
    seed(t, "create-secret", b"\x00" + template(("CLASS", u32le(4)), ("KEY_TYPE", u32le(0x15)), ("VALUE", des3),
                                                ("ENCRYPT", b"\x01")))
    seed(t, "create-class-short", b"\x00" + template(("CLASS", u32le(4)[:3]), ("VALUE", des3)))
    seed(t, "create-value-short", b"\x00" + template(("CLASS", u32le(4)), ("KEY_TYPE", u32le(0x15)),
                                                     ("VALUE", des3[:23])))
    seed(t, "create-null-value", b"\x00" + template(("CLASS", None), ("LABEL", None)))
    seed(t, "find-class", b"\x01" + template(("CLASS", u32le(2))))
    seed(t, "find-all", b"\x01" + template())
    seed(t, "find-label", b"\x01" + template(("LABEL", pair_label)))
    seed(t, "set-label", b"\x02\x00" + template(("LABEL", b"renamed")))
    seed(t, "set-on-key", b"\x02\x01\x00" + template(("LABEL", b"renamed"), ("VALUE", des3)))
    seed(t, "generate-pair", b"\x03" + mech("RSA_GEN") + template(("LABEL", label), ("MODULUS_BITS", u32le(1024))) +
         template(("PRIVATE", b"\x01")))
    seed(t, "generate-pair-bits-short", b"\x03" + mech("RSA_GEN") + template(("MODULUS_BITS", u32le(1024)[:3])) +
         template())
    for op, name in ((0x04, "encrypt"), (0x0C, "decrypt"), (0x14, "sign"), (0x1C, "verify")):
        seed(t, name + "-des3-cbc", bytes([op]) + mech("DES3_CBC", bytes(8)) + b"\x00" + bytes([16]) + bytes(16))
        seed(t, name + "-des3-cbc-iv-short", bytes([op]) + mech("DES3_CBC", bytes(7)) + b"\x00" + bytes([16]) +
             bytes(16))
        seed(t, name + "-rsa", bytes([op]) + mech("RSA_PKCS") + bytes([1 if op in (0x04, 0x1C) else 2]) + bytes([20]) +
             bytes(20))
    seed(t, "encrypt-rc2-cbc", b"\x04" + mech("RC2_CBC", u32le(64) + bytes(8)) + b"\x00" + bytes([8]) + bytes(8))
    seed(t, "encrypt-rc2-cbc-short", b"\x04" + mech("RC2_CBC", u32le(64) + bytes(7)) + b"\x00" + bytes([8]) + bytes(8))
    seed(t, "encrypt-rc2-ecb", b"\x04" + mech("RC2_ECB", u32le(128)) + b"\x00" + bytes([8]) + bytes(8))
    seed(t, "encrypt-rc2-ecb-short", b"\x04" + mech("RC2_ECB", u32le(128)[:3]) + b"\x00" + bytes([8]) + bytes(8))
    seed(t, "encrypt-null-parameter", b"\x04" + bytes([MECHS["DES3_CBC"], 0xFF, 8]) + b"\x00" + bytes([8]) + bytes(8))
    seed(t, "unwrap-des3", b"\x06" + mech("DES3_ECB") + b"\x00" + bytes([24]) + bytes(24) +
         template(("CLASS", u32le(4)), ("KEY_TYPE", u32le(0x15))))
    seed(t, "unwrap-rsa", b"\x06" + mech("RSA_PKCS") + b"\x02" + bytes([128]) + bytes(128) +
         template(("CLASS", u32le(4)), ("KEY_TYPE", u32le(0x15))))
    # The outputs in each room the operation byte chooses (bits 5 and 6): exactly the size asked,
    # one byte less, none. Every object's attributes of the table's first ten, a private key's
    # class, a one-byte attribute set on the session's key and read back, a ciphertext and a
    # signature.
    for room, suffix in ((1, "exact"), (2, "short"), (3, "none")):
        r = room << 5
        size_calls = ("C_GetAttributeValue=0",) if room == 1 else ("C_GetAttributeValue",)
        # (No room for a handle when the room is none: the objects are found, none is read.)
        find_calls = ("C_FindObjects=0",) + size_calls if room != 3 else ("C_FindObjects",)
        seed(t, "find-all-" + suffix, bytes([0x01 | r]) + template(), find_calls)
        seed(t, "find-private-" + suffix, bytes([0x01 | r]) + template(("CLASS", u32le(3))), find_calls)
        seed(t, "set-read-" + suffix, bytes([0x02 | r, 1, 0]) + template(("ENCRYPT", b"\x01")),
             ("C_SetAttributeValue=0",) + size_calls)
        seed(t, "encrypt-des3-cbc-" + suffix, bytes([0x04 | r]) + mech("DES3_CBC", bytes(8)) + b"\x00" + bytes([16]) +
             bytes(16), ("C_EncryptInit=0", "C_Encrypt*2"))
        seed(t, "sign-rsa-" + suffix, bytes([0x14 | r]) + mech("RSA_PKCS") + b"\x02" + bytes([20]) + bytes(20),
             ("C_SignInit=0", "C_Sign*2"))


# --- fuzz_skf_inputs: operations, each a kind byte (0 names, 1 blobs, 2 ciphers), then its parts.
def name_op(kind, name, rest=b""):
    return b"\x00" + bytes([kind, len(name)]) + name + rest


# The entries of the target's tables of the names that reach a lock (kDeviceNames, kAppNames).
SKF_DEVICE_NAMES = 14
SKF_APP_NAMES = 9


def rsa_public_blob(bits, modulus_bytes):
    return u32le(0x00010000) + u32le(bits) + bytes(256 - len(modulus_bytes)) + modulus_bytes + bytes([0, 1, 0, 1])


def skf_seeds():
    t = "fuzz_skf_inputs"
    for length in (0, 1, 31, 32, 33, 79):
        name = (b"n" * length)
        seed(t, "file-name-%d" % length, name_op(3, name, bytes([16, 4]) + b"data" + bytes([0, 8, 0])))
        seed(t, "container-name-%d" % length, name_op(2, name))
        seed(t, "application-name-%d" % length, name_op(1, name))
    seed(t, "device-name", name_op(0, b"/dev/sgfuzz_telvar"))
    seed(t, "device-name-pfx", name_op(0, b"PFX:/nonexistent/token.pfx"))
    # Each entry of those tables once, so that a run takes every lock the target can take.
    for i in range(SKF_DEVICE_NAMES):
        seed(t, "connect-device-%02d" % i, name_op(0, b"", bytes([i])))
    for i in range(SKF_APP_NAMES):
        seed(t, "create-application-%d" % i, name_op(1, b"APP", bytes([i])))
    seed(t, "open-existing", name_op(1, b"APP") + name_op(2, b"CON"))
    modulus = b"\xc5" * 128
    for bits in (1024, 1023, 0, 2048, 4096):
        seed(t, "rsa-public-%d" % bits, b"\x01\x00" + bytes([128]) + bytes(128) + rsa_public_blob(bits, modulus))
    seed(t, "rsa-private-1024", b"\x01\x01" + bytes([128]) + bytes(128) + u32le(0x00010000) + u32le(1024) +
         bytes(256 - 128) + modulus + bytes([0, 1, 0, 1]) + bytes(256 - 128) + b"\x11" * 128)
    ecc = u32le(256) + bytes(32) + b"\x5c" * 32 + bytes(32) + b"\x3a" * 32
    seed(t, "ecc-verify", b"\x01\x02" + bytes([32]) + bytes(32) + ecc + bytes(128))
    # X, Y and HASH; then CipherLen, the record's one Cipher byte, and the cipher bytes after it.
    cipher_head = bytes(32) + b"\x11" * 32 + bytes(32) + b"\x22" * 32 + b"\x33" * 32
    seed(t, "ecc-cipher-16", b"\x01\x03\x00" + cipher_head + u32le(16) + b"\x00" + bytes(16))
    seed(t, "ecc-cipher-0", b"\x01\x03\x00" + cipher_head + u32le(0) + b"\x00")
    seed(t, "import-session", b"\x01\x04" + bytes([180]) + bytes(180) + b"\x02" + bytes([16]) + bytes(16) + b"\x03")
    seed(t, "import-enveloped", b"\x01\x05\x00" + u32le(1) + u32le(0x401) + u32le(256) + bytes(64) + ecc +
         cipher_head + u32le(16) + b"\x00" + bytes(16))

    def cipher(selector, iv_len, padding, feed, data, iv=bytes(32)):
        return b"\x02" + bytes([selector]) + bytes(range(16)) + iv + u32le(iv_len) + u32le(padding) + u32le(feed) + \
            bytes([len(data)]) + data

    # Selector: the algorithm by index (SM1 ECB, SSF33 ECB, SM4 ECB, CBC, CFB, OFB, MAC, ...),
    # the operation in bits 4 and 5 (encrypt, decrypt, update and final, MAC).
    seed(t, "sm4-cbc-iv16", cipher(0x03, 16, 0, 0, bytes(16)))
    seed(t, "sm4-cbc-iv32", cipher(0x03, 32, 0, 0, bytes(16)))
    seed(t, "sm4-cbc-iv33", cipher(0x03, 33, 0, 0, bytes(16)))
    seed(t, "sm4-cbc-pad-15", cipher(0x03, 16, 1, 0, bytes(15)))
    seed(t, "sm4-cbc-decrypt-15", cipher(0x13, 16, 1, 0, bytes(15)))
    seed(t, "sm4-ecb-update", cipher(0x22, 0, 1, 0, bytes(17)))
    seed(t, "sm4-cfb-feed", cipher(0x04, 16, 0, 7, bytes(16)))
    seed(t, "sm4-ofb-feed", cipher(0x05, 16, 0, 128, bytes(16)))
    seed(t, "sm4-mac", cipher(0x36, 16, 1, 0, bytes(20)))
    seed(t, "sm4-mac-iv-over", cipher(0x36, 0xFFFFFFFF, 1, 0, bytes(20)))
    seed(t, "raw-algorithm", b"\x02\x80" + u32be(0x00000410) + bytes(16) + bytes(44) + b"\x10" + bytes(16))


# --- fuzz_mass0_stored, fuzz_mass1_stored, fuzz_mass2_stored (stored_key.h): operations, each an
# operation byte and its parts. The card's side: 0 patch (file, offset, length, bytes), 1 answer
# edit (answers before it, or with the kind's top bit an instruction byte; kind, length, bytes),
# 15 a field nudged (file, offset, form, signed number). The caller's: 2 device information,
# 3 applications (what, name), 4 PINs (what, PIN, other PIN), 5 files (which, offset, length / 16),
# 6 containers (what, which), 7 exports (what), 8 key use (what, length, bytes), 9 changes (what,
# which, length, bytes), 10 PKCS#11 (what, PIN), 11 closing (what), 12 the family's own, 13 the
# outputs' room (0 ample, 1 the size asked, 2 one byte short, 3 none), 14 a Crypt_ context by a
# container path (what, length, bytes). A length from 0x8000 on is a run of the one byte that
# follows.
def choose(modulus, action, flags=0):
    """The smallest byte that picks `action` (the byte modulo `modulus`) with `flags` set."""
    return next(v for v in range(256) if v % modulus == action and v & flags == flags)


# Session::Pins picks by what % 5 (the top bit: the administrator's PIN), Session::Changes by
# what % 6 (bit 4: a new container's pair generated, a certificate for signing).
PIN_ACTIONS = {"verify": 0, "info": 1, "change": 2, "unblock": 3, "clear": 4}
CHANGES = {"create file": 0, "delete file": 1, "create container": 2, "delete container": 3,
           "import certificate": 4, "write file": 5}


def pins(action, pin=0, other=0, admin=False):
    return bytes([4, choose(5, PIN_ACTIONS[action], 0x80 if admin else 0), pin, other])


def changes(action, which=0, data=b"", flag=False):
    return bytes([9, choose(6, CHANGES[action], 0x10 if flag else 0), which]) + field(data)


def changes_run(action, which, n, value):
    """A change whose bytes are `n` bytes of `value` (a run)."""
    return bytes([9, choose(6, CHANGES[action]), which, 0x80 | n >> 8, n & 0xFF, value])


def key_use(what, data=b""):
    return bytes([8, what]) + field(data)


def nudge(file, offset, delta, width=2, little=False):
    """A field of `width` bytes at `offset` of stored file `file` made `delta` larger."""
    form = (1 if width == 4 else 0) | (2 if little else 0)
    return bytes([15, file, offset >> 8, offset & 0xFF, form, delta & 0xFF])


def instruction_edit(ins, data):
    """The next answer to a command of instruction `ins` replaced by `data`."""
    return bytes([1, ins, 0x80]) + field(data)


def stored_read(app=0):
    return bytes([2, 3, 0, 0, 3, 1, app]) + pins("verify") + bytes([5, 0, 0, 1, 6, 0, 0, 7, 1, 7, 0]) + key_use(0)


# The PKCS#11 module reading the whole token after a log-in, and signing.
PKCS11_READ = bytes([10, 3, 0])
# What a read of the key (stored_read) calls: of the device, the application and its first
# container, and of its files (where it keeps some).
DEVICE_CALLS = ("SKF_GetDevInfo=0", "SKF_EnumApplication=0", "SKF_OpenApplication=0", "SKF_VerifyPIN=0")
CONTAINER_CALLS = ("SKF_EnumContainer=0", "SKF_OpenContainer=0", "SKF_ExportPublicKey=0", "SKF_ExportCertificate=0",
                   "SKF_GetContainerType=0")
FILE_CALLS = ("SKF_EnumFiles=0", "SKF_GetFileInfo=0", "SKF_ReadFile=0")

# The lengths the prepared keys store, as (file, offset, width, little-endian, the size of one record
# head there, whether a certificate's DER length): Mass1's record files (the attribute records, the
# certificates' and the file's values) begin with the record's length (2 bytes, big-endian), and a
# certificate's value with the certificate's DER length; Mass0's object index (file 6) holds per
# object record (18 bytes) the lengths of its attribute and value EFs and of its modulus, its file
# index (file 30) each file's size; Mass2 keeps the certificates whole (files 1 and 2). A Mass1
# attribute record heads each attribute with 8 bytes (type and length), a Mass0 one with 6.
STORED_LENGTHS = {
    "fuzz_mass1_stored": [(f, 0, 2, False, 8, False) for f in (10, 13, 14, 16, 17, 21, 24, 25, 27, 28, 30, 31)] +
                         [(f, 4, 2, False, 4, True) for f in (14, 25)],
    "fuzz_mass0_stored": [(6, 18 * r + 10, 2, True, 6, False) for r in range(8)] +
                         [(6, 18 * r + 12, 2, True, 4, False) for r in (1, 2, 5, 6)] +
                         [(6, 18 * r + 14, 4, True, 4, False) for r in (1, 2)] + [(30, 32, 4, True, 4, False)],
    "fuzz_mass2_stored": [(f, 2, 2, False, 4, True) for f in (1, 2)] + [(f, 6, 2, False, 4, True) for f in (1, 2)],
}
# The long writes of the stored-object targets: the bytes written (more than one command of the
# key takes), and the answers to refuse, counted from the edit made before the file's creation:
# every answer of the write (Mass0 11-28, Mass1 15-44, Mass2 1-9 as the library writes today) and
# a few past it, so that a write of a command or two more is still cut at each step.
LONG_WRITES = {"fuzz_mass0_stored": (450, 11, 31), "fuzz_mass1_stored": (450, 15, 47),
               "fuzz_mass2_stored": (3000, 1, 12)}
# Bit lengths no key of the families has: one past 256, 65 bytes a coordinate, 1024 and the
# largest (a size in bytes would wrap).
BAD_BITS = (0x101, 0x208, 0x400, 0xFFFFFFFF)


def coordinate_bytes(bits):
    """The bytes a number of `bits` takes, as an answer that means them carries them (for the
    largest, as many as a 256-bit key's coordinate takes)."""
    return 32 if bits > 0x10000 else (bits + 7) // 8


def certificate():
    with open(os.path.join(DATA, "crypt", "ca_cert.der"), "rb") as f:
        return f.read()


def stored_seeds():
    cert = certificate()
    # The application that holds the prepared key's file ("RSA1024" on Mass0, "Default" on the
    # others), and the one of the target's table that the key lacks ("fuzz-app").
    for t, files_app, new_app in (("fuzz_mass0_stored", 3, 4), ("fuzz_mass1_stored", 0, 1),
                                  ("fuzz_mass2_stored", 0, 1)):
        file_read = DEVICE_CALLS + FILE_CALLS + (() if files_app else CONTAINER_CALLS)
        seed(t, "read", stored_read(), DEVICE_CALLS + CONTAINER_CALLS)
        seed(t, "read-files", stored_read(files_app), file_read)
        seed(t, "read-second-container", pins("verify") + bytes([6, 0, 1, 7, 1, 7, 6]) + key_use(0) + bytes([6, 1, 1]),
             ("SKF_OpenContainer=0*2", "SKF_ExportPublicKey*2", "SKF_ExportCACertificate", "SKF_GetContainerType=0*3"))
        seed(t, "pkcs11-sign", PKCS11_READ, ("C_Login=0", "C_GetAttributeValue=0", "C_SignInit=0", "C_Sign"))
        seed(t, "pkcs11-without-login", bytes([10, 0, 0]), ("C_FindObjects=0", "C_GetAttributeValue=0"))
        seed(t, "pkcs11-wrong-pin", bytes([10, 1, 2]), ("C_Login", "C_FindObjects=0"))
        seed(t, "pins", pins("verify", 2) + pins("info") + pins("info", admin=True) + pins("verify", 1, admin=True) +
             pins("change") + pins("unblock", 1) + pins("clear") + pins("change", 1, 1, admin=True),
             ("SKF_VerifyPIN*2", "SKF_GetPINInfo=0*2", "SKF_ChangePIN*2", "SKF_UnblockPIN", "SKF_ClearSecureState=0"))
        seed(t, "pin-lengths", pins("verify", 3) + pins("verify", 4) + pins("verify", 5) + pins("change", 0, 5),
             ("SKF_VerifyPIN*3", "SKF_ChangePIN"))
        seed(t, "applications", bytes([3, 0, 0, 3, 2, new_app, 3, 1, new_app]) + pins("verify") +
             bytes([5, 0, 0, 1, 3, 3, new_app, 3, 0, 0]),
             ("SKF_EnumApplication=0*2", "SKF_CreateApplication=0", "SKF_OpenApplication=0", "SKF_DeleteApplication=0"))
        seed(t, "files", bytes([3, 1, files_app]) + pins("verify") + changes("create file", 0, b"data") +
             changes("write file", 0, b"ok") + bytes([5, 0, 0, 1, 5, 1, 2, 0]) + changes("delete file") +
             bytes([5, 0, 0, 1]),
             ("SKF_CreateFile=0", "SKF_WriteFile=0*2", "SKF_ReadFile=0", "SKF_DeleteFile=0"))
        # A container made with an SM2 pair (the third the key lists), opened, read and used, and
        # deleted; then the first of the prepared ones, with its pair and certificate.
        seed(t, "containers", pins("verify") + changes("create container", 1, flag=True) + bytes([6, 0, 2, 7, 1]) +
             key_use(0) + changes("delete container", 3) + changes("delete container", 0) + bytes([6, 0, 0]),
             ("SKF_CreateContainer=0", "SKF_GenECCKeyPair=0", "SKF_ECCSignData=0", "SKF_DeleteContainer=0*2"))
        # A certificate for signing into the first container, whole or cut short, then exported.
        seed(t, "import-certificate", pins("verify") + changes("import certificate", 0, cert, flag=True) +
             bytes([7, 1]), ("SKF_ImportCertificate=0", "SKF_ExportCertificate=0"))
        seed(t, "import-certificate-cut", pins("verify") + changes("import certificate", 0, cert[:-1], flag=True) +
             bytes([7, 1]), ("SKF_ImportCertificate", "SKF_ExportCertificate"))
        # (An input runs at most 16 operations: the second reading is a short one.)
        seed(t, "close-and-reopen", stored_read() + bytes([11, 0, 11, 1, 11, 2, 2, 3, 1, 0, 6, 0, 0, 7, 1]),
             ("SKF_DisconnectDev=0*2", "SKF_ConnectDev=0*2", "SKF_GetDevInfo=0*2", "SKF_CloseContainer=0*2",
              "SKF_CloseApplication=0*2"))
        seed(t, "pkcs11-objects", bytes([10, 0x1D, 0]), ("C_CreateObject=0", "C_GenerateKeyPair=0"))
        # The keys of each container at work: signing, verifying, SM2 enciphering and deciphering,
        # imports, agreement and session keys.
        key_calls = {0: "SKF_GetContainerType=0", 1: "SKF_SM2_Verify", 2: "SKF_SM2_Encrypt", 3: "SKF_ECCDecrypt",
                     4: "SKF_SM2_ImportPub", 5: "SKF_ImportECCKeyPair", 6: "SKF_ExportPublicKey",
                     7: "SKF_ExportPublicKey"}
        for container in (0, 1):
            for what in range(8):
                for key in (0, 0x10):
                    data = bytes(32) + b"\x11" * 32 + bytes(32) + b"\x22" * 32 + b"\x33" * 32 + u32le(16) + bytes(16)
                    seed(t, "key-%d-%d-%02x" % (container, what, what | key),
                         pins("verify") + bytes([6, 0, container]) + key_use(what | key, data), (key_calls[what],))
        for f in range(24):
            # (The check replays the recipes below for the first and the last file: they differ
            # in the file alone.)
            ends = f in (0, 23)
            # Each stored file changed at its start, then read.
            seed(t, "patch-%02d" % f, bytes([0, f, 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF]) + stored_read() + PKCS11_READ,
                 ("SKF_ConnectDev", "C_Initialize") if ends else ())
            seed(t, "patch-%02d-files" % f, bytes([0, f, 0, 0, 0, 2, 0x00, 0x00]) + stored_read(files_app))
            # Each stored file erased (every byte 0xFF, as a flash page reads before it is written)
            # and zeroed, then read: the first application, and a file of the one that keeps files.
            for name, value in (("erased", 0xFF), ("zeroed", 0x00)):
                seed(t, "%s-%02d" % (name, f), bytes([0, f, 0, 0, 0x90, 0x00, value]) + stored_read() +
                     bytes([2, 3, 1, files_app, 5, 0, 0, 1]), ("SKF_GetDevInfo*2",) if ends else ())
        # Each length the key stores one byte and one record head shorter than what it counts; then
        # the key read (opening the application reads every object's records), a certificate
        # through PKCS#11 too, which reads its fields.
        for f, at, width, little, head, der in STORED_LENGTHS[t]:
            for change in (-1, -head):
                name = "length-%02d-%04x-less%d" % (f, at, -change)
                seed(t, name, nudge(f, at, change, width, little) + stored_read(files_app) +
                     (PKCS11_READ if der else b""), ("length",) + (("C_Initialize",) if der else ()))
        # Every output with exactly the room asked for, one byte less, and none: of the application
        # that keeps files and (on Mass0, another one) of one that keeps containers.
        for room in (1, 2, 3):
            for suffix, app in (("", files_app),) + ((("-containers", 0),) if files_app else ()):
                calls = ("SKF_EnumFiles", "SKF_DeleteFile", "SKF_DeleteContainer", "Crypt_OpenDevice",
                         "C_GetAttributeValue")
                calls += ("SKF_ReadFile",) if app == files_app else ()
                calls += ("SKF_ExportCACertificate", "SKF_RSASignData") if app == 0 else ()
                seed(t, "room-%d%s" % (room, suffix), bytes([13, room]) + stored_read(app) + bytes([7, 5]) +
                     key_use(7) + changes("delete file") + changes("delete container") + bytes([14, 0x04]) +
                     field(b"") + PKCS11_READ, calls)
        # Crypt_ contexts by path: a listed container, a name given, a name on every key, a slot.
        for what, name in ((0x00, b""), (0x11, b""), (0x01, b"RSA-CON"), (0x01, b"SM2-CON/x"), (0x02, b"RSA-CON"),
                           (0x02, b"none"), (0x03, b"0"), (0x05, b"\xff" * 40)):
            seed(t, "crypt-%02x-%d" % (what, len(name)), bytes([14, what]) + field(name))
        for later in (0, 1, 2, 4, 8, 16, 32):
            for kind, data in ((0, b""), (1, b"\x6a\x82"), (2, b"\x01"), (3, b"\x00" * 8)):
                seed(t, "answer-%d-%02d" % (kind, later), bytes([1, later, kind]) + field(data) + stored_read())
        # A write longer than one command of the key (Mass0 200 bytes, Mass1 224, Mass2 2,048),
        # into a file made for it, with the key refusing one of its commands (each in turn; the
        # ones that come back to the key as a pull too on Mass2), then the file read, read again
        # from a new connection, and written again: each finds what the write left (Mass2's
        # stage, Mass0's copy, Mass1's journal). The write stands when only the file's pieces
        # failed on Mass2, so that the read takes the stage's bytes: its head is parsed.
        size, first, last = LONG_WRITES[t]
        for later in range(first, last + 1):
            for label, kind, data in (("refused", 1, b"\x65\x81"), ("pulled", 0, b"")):
                if label == "pulled" and t != "fuzz_mass2_stored":
                    continue
                seed(t, "long-write-%s-%02d" % (label, later),
                     bytes([3, 1, files_app]) + pins("verify") + bytes([1, later, kind]) + field(data) +
                     changes_run("create file", 0, size, 0x5A) + bytes([5, 0, 0, 0xC8, 5, 1, 0, 0xC8, 5, 2, 0, 0xC8]) +
                     bytes([11, 2, 3, 1, files_app, 5, 0, 0, 0xC8, 5, 1, 0, 0xC8]) + changes("write file", 0, b"ok"),
                     ("SKF_CreateFile=0", "SKF_WriteFile*2", "SKF_ReadFile=0*4", "edited"))
    # A Mass2 stage left standing, then the file deleted (the stage is finished first); and a stage
    # cut short before its head (the head's write and the stage's removal refused).
    t = "fuzz_mass2_stored"
    for later in (7, 8):
        seed(t, "long-write-then-delete-%02d" % later,
             bytes([3, 1, 0]) + pins("verify") + bytes([1, later, 1]) + field(b"\x65\x81") +
             changes_run("create file", 0, 3000, 0x5A) + changes("delete file", 0) + changes("delete file", 1) +
             bytes([5, 0, 0, 0xC8]), ("SKF_WriteFile=0", "SKF_DeleteFile*2", "edited"))
    seed(t, "long-write-headless-stage", bytes([3, 1, 0]) + pins("verify") + bytes([1, 6, 1]) + field(b"\x65\x81") +
         bytes([1, 7, 1]) + field(b"\x65\x81") + changes_run("create file", 0, 3000, 0x5A) +
         bytes([5, 0, 0, 0xC8, 5, 1, 0, 0xC8]) + changes("write file", 0, b"ok") + changes("delete file", 0),
         ("SKF_WriteFile*2", "SKF_ReadFile=0*2", "edited*2"))
    t = "fuzz_mass0_stored"
    # (The initialisation exports write no log lines; the key's reading after them does.)
    seed(t, "initialise", bytes([12, 0]) + stored_read(), ("SKF_GetDevInfo=0",))
    seed(t, "initialise-key-information", bytes([12, 1, 1, 0]) + stored_read(), ("SKF_GetDevInfo=0",))
    # The PCIe slot's device information and serial number, with the property block as the card
    # keeps it, erased and zeroed (the block is the last of the prepared key's 33 contents).
    seed(t, "slot", bytes([12, 2]), ("SKF_GetDevInfo=0",))
    for name, value in (("erased", 0xFF), ("zeroed", 0x00)):
        seed(t, "slot-property-%s" % name, bytes([0, 32, 0, 0, 0x90, 0x00, value, 12, 2, 2]), ("SKF_GetDevInfo",))
    t = "fuzz_mass1_stored"
    seed(t, "label-authentication-state", bytes([12, 0, 12, 1, 12, 2]) + stored_read(),
         ("SKF_SetLabel", "SKF_DevAuth", "SKF_GetDevState"))
    for bits in (0, 4):
        seed(t, "external-rsa-key-%d" % bits, bytes([12, 3 + bits]), ("SKF_GenExtRSAKey",))
    t = "fuzz_mass2_stored"
    for what in (0, 1, 2, 3, 8, 9):
        seed(t, "digest-%d" % what, bytes([12, 0, what, 16]) + bytes(16), ("SKF_DigestInit=0",))
    for what in (0x00, 0x01, 0x11, 0x31, 0x40, 0x41, 0x51, 0x80, 0x82, 0x8A, 0xA2):
        seed(t, "cipher-%02x" % what, bytes([12, 1, what, 32]) + bytes(range(32)), ("SKF_SetSymmKey",))
    seed(t, "signatures", bytes([12, 2, 0]) + pins("verify") + bytes([12, 2, 1, 12, 2, 3]),
         ("SKF_ExtECCSign", "SKF_SM2_Sign*2"))
    # Answers whose bit length no key has, with as many bytes as it means: the SM2 container's
    # signature, public key, a session key wrapped for it and the agreement's temporary key; and the
    # RSA container's public key.
    for bits in BAD_BITS:
        n = coordinate_bytes(bits)
        point = u32be(bits) + b"\x11" * n + b"\x22" * n
        cipher = point + b"\x33" * 32 + u32be(16) + b"\x44" * 16
        sm2 = pins("verify") + bytes([6, 0, 1])
        for name, ins, data, then, calls in (
                ("sign", 0x74, point, key_use(0), "SKF_ECCSignData"),
                ("public-key", 0x88, point, bytes([7, 1]), "SKF_ExportPublicKey"),
                ("session-key", 0x78, cipher + b"\x00\x07", key_use(6), "SKF_ECCExportSessionKey"),
                ("agreement", 0x82, point + u32be(7), key_use(6), "SKF_GenerateAgreementDataWithECC")):
            seed(t, "bits-%s-%x" % (name, bits), sm2 + instruction_edit(ins, data + b"\x90\x00") + then,
                 (calls, "edited"))
        rsa = u32be(bits) + b"\xc5" * (256 if bits > 0x10000 else n) + u32be(0x10001)
        seed(t, "bits-rsa-public-key-%x" % bits,
             pins("verify") + bytes([6, 0, 0]) + instruction_edit(0x88, rsa + b"\x90\x00") + bytes([7, 1]),
             ("SKF_ExportPublicKey", "edited"))


# --- fuzz_mass2_answers: a command selector, then the key's answers, each two length bytes
# (big-endian) and the answer with its status word.
def answer(data, sw=b"\x90\x00"):
    return struct.pack(">H", len(data) + len(sw)) + data + sw


def mass2_answer_seeds():
    t = "fuzz_mass2_answers"
    # A file read, then a digest in one command: a 32-byte digest, and one a byte short.
    seed(t, "read-digest", b"\x0a" + answer(b"") + answer(bytes(range(32))))
    seed(t, "read-digest-31", b"\x0a" + answer(b"") + answer(bytes(range(31))))
    # Every answer that carries a bit length, with one no key has and as many bytes as it means:
    # the signatures (in both modes), a session key wrapped for a key of the host's (then again by
    # its identifier), a ciphertext of the device's encryption, the agreement's temporary keys, and
    # a ciphertext for a generated key.
    for bits in BAD_BITS:
        n = coordinate_bytes(bits)
        point = u32be(bits) + b"\x11" * n + b"\x22" * n
        cipher = point + b"\x33" * 32 + u32be(16) + b"\x44" * 16
        for name, selector, answers in (
                ("sign", 16, (point, point)),
                ("session-key", 18, (cipher + b"\x00\x07", cipher)),
                ("device-encrypt", 19, (cipher,)),
                ("agreement-data", 20, (point + u32be(1),)),
                ("agreement-key", 21, (point + u32be(1), u32be(7))),
                ("generated-encrypt", 22, (b"\x55" * 64, cipher))):
            seed(t, "bits-%s-%x" % (name, bits), bytes([selector]) + b"".join(answer(a) for a in answers))


# --- fuzz_mass1_answers: a command selector, then the key's answers, each a length byte and the
# answer with its status word. Selector 6 is the PIN commands, the one by (selector / 8) % 6: state
# and verification, change, reload under the administrator PIN, unblock, the plain verification,
# clearing the status; each with a challenge of 4 and of 8 bytes, then accepting answers.
def mass1_answer_seeds():
    t = "fuzz_mass1_answers"
    ok = b"\x02\x90\x00"
    for command in range(6):
        for n in (4, 8):
            challenge = bytes([n + 2]) + bytes(range(1, n + 1)) + b"\x90\x00"
            seed(t, "pin-%d-challenge-%d" % (command, n), bytes([6 + 8 * command]) + challenge + ok * 3)


# --- fuzz_mass1_key_answers: a command selector (its top bit: 2048-bit RSA), then the key's answers,
# each a length byte and the answer with its status word; the private-key import (selector 10)
# takes the key blob (RSAPRIVATEKEYBLOB, 1164 bytes) before the answers.
def mass1_key_answer_seeds():
    t = "fuzz_mass1_key_answers"
    ok = b"\x02\x90\x00"
    for bits, top in ((1024, 0), (2048, 0x80)):
        half = bits // 16
        # The generation, then the modulus read in one or two parts.
        modulus = bytes([0xC5]) * (bits // 8 - 1) + b"\x01"
        parts = [modulus] if bits == 1024 else [modulus[: bits // 16], modulus[bits // 16:]]
        seed(t, "temporary-pair-%d" % bits, bytes([9 | top]) + ok + b"".join(bytes([len(p) + 2]) + p + b"\x90\x00"
                                                                         for p in parts))
        # The blob's fields: AlgID, BitLen, the modulus (256 bytes, right-aligned), the public and
        # private exponents, then the five CRT components (128 bytes each, right-aligned).
        blob = bytearray(1164)
        blob[8 + 256 - bits // 8:8 + 256] = modulus
        for i in range(5):
            at = 524 + i * 128
            blob[at + 128 - half:at + 128] = b"\x33" * (half - 1) + b"\x01"
        seed(t, "private-import-%d" % bits, bytes([10 | top]) + bytes(blob) + ok * 12)


# --- fuzz_crypt_handshake: the version, then an edit of the ClientHello, the ServerHello, the
# ClientAuth and the server's random, each a kind (0 none, 1 written over, 2 cut, 3 replaced), a
# 2-byte offset and a 2-byte length with the bytes.
def edit(kind=0, offset=0, data=b""):
    return bytes([kind]) + struct.pack(">H", offset) + field(data)


def handshake_seeds():
    t = "fuzz_crypt_handshake"
    for version in range(4):
        seed(t, "exchange-%d" % version, bytes([version]) + edit() * 4)
        for message in range(4):
            for offset in (0, 1, 16, 100):
                edits = [edit()] * 4
                edits[message] = edit(2, offset)
                seed(t, "cut-%d-%d-%d" % (version, message, offset), bytes([version]) + b"".join(edits))
            edits = [edit()] * 4
            edits[message] = edit(1, 40, b"\xff")
            seed(t, "changed-%d-%d" % (version, message), bytes([version]) + b"".join(edits))
    seed(t, "flags-outside", b"\x80" + u32be(4) + edit() * 4)


# --- the check: a seed does what its name says.
MARK = re.compile(r"\] fuzz input (\d+) of (\d+) bytes$")
ENTRY = re.compile(r"\] ((?:SKF|C|Crypt)_\w+)")
# The exit lines' forms: "NAME exit, ulRet = N", "NAME exit ulRet =N", "NAME exit rv = 0xN",
# "exit NAME = N".
EXIT = re.compile(r"\] (?:exit )?((?:SKF|C|Crypt)_\w+)(?:,? exit,? (?:ulRet|nRet|rv))? = ?(0x[0-9a-fA-F]+|-?\d+)")
EXPECTED = re.compile(r"^(\w+)(=0)?(?:\*(\d+))?$")
EDITED = re.compile(r"\] fuzz answer \d+ edited$")
NUDGED = re.compile(r"\] fuzz field nudged: file \d+ of (\d+) bytes at \d+, (\d+) to \d+$")


def log_lines(folder):
    """The lines of the library's log files in `folder`, oldest file first."""
    paths = [os.path.join(folder, n) for n in os.listdir(folder)]
    paths = [p for p in paths if os.path.isfile(p) and not os.path.islink(p)]
    lines = []
    for path in sorted(paths, key=lambda p: (os.stat(p).st_mtime_ns, p)):
        with open(path, "r", errors="replace") as f:
            lines.extend(line.rstrip("\n") for line in f)
    return lines


def missed(calls, lines):
    """What of `calls` the log lines of one input lack. Besides the exports: "edited", an answer
    edit applied; "length", a field nudged whose value was a length within its file."""
    called, succeeded = {}, {}
    for line in lines:
        m = EDITED.search(line)
        if m:
            called["edited"] = called.get("edited", 0) + 1
            continue
        m = NUDGED.search(line)
        if m:
            size, before = int(m.group(1)), int(m.group(2))
            if 0 < before <= size:
                called["length"] = called.get("length", 0) + 1
            continue
        m = EXIT.search(line)
        if m:
            if int(m.group(2), 0) == 0:
                succeeded[m.group(1)] = succeeded.get(m.group(1), 0) + 1
            continue
        m = ENTRY.search(line)
        if m:
            called[m.group(1)] = called.get(m.group(1), 0) + 1
    out = []
    for call in calls:
        name, ok, count = EXPECTED.match(call).groups()
        seen = (succeeded if ok else called).get(name, 0)
        if seen < int(count or 1):
            out.append("%s %s %d time(s)" % (name, "succeeded" if ok else "was called", seen))
    return out


def replay(build, target, seeds):
    """Runs `seeds` (name, bytes, calls) through the target in one process; the failures."""
    program = os.path.abspath(os.path.join(build, target))
    if not os.access(program, os.X_OK):
        return ["%s: no program %s" % (target, program)]
    with tempfile.TemporaryDirectory() as work:
        inputs = []
        for i, (_, data, _) in enumerate(seeds):
            inputs.append(os.path.join(work, "%04d" % i))
            with open(inputs[-1], "wb") as f:
                f.write(data)
        run = os.path.join(work, "run")
        os.mkdir(run)
        proc = subprocess.run([program, "-rss_limit_mb=2048", "-timeout=120", "-detect_leaks=0"] + inputs, cwd=run,
                              env=dict(os.environ, FUZZ_MARK_INPUTS="1"), capture_output=True, text=True,
                              errors="replace")
        if proc.returncode != 0:
            return ["%s: the replay failed (exit %d):\n%s" % (target, proc.returncode, proc.stderr[-3000:])]
        segments = []
        for line in log_lines(os.path.join(run, "log")):
            m = MARK.search(line)
            if m:
                segments.append((int(m.group(2)), []))
            elif segments:
                segments[-1][1].append(line)
    if len(segments) != len(seeds) or any(size != len(data) for (size, _), (_, data, _) in zip(segments, seeds)):
        return ["%s: the log marks %d inputs, not the %d seeds given" % (target, len(segments), len(seeds))]
    failures = []
    for (name, _, calls), (_, lines) in zip(seeds, segments):
        for what in missed(calls, lines):
            failures.append("%s/%s: %s" % (target, name, what))
    return failures


def check(build):
    global WRITE
    WRITE = False
    deterministic()
    failures = []
    for target, name, data, _ in SEEDS:
        path = os.path.join(ROOT, target, name)
        if not os.path.isfile(path) or open(path, "rb").read() != data:
            failures.append("%s/%s: not committed as its recipe writes it (run make_seeds.py)" % (target, name))
    # The stored-object targets' corpora are the recipes' alone.
    for target in ("fuzz_mass0_stored", "fuzz_mass1_stored", "fuzz_mass2_stored"):
        written = {n for t, n, _, _ in SEEDS if t == target}
        for name in sorted(set(os.listdir(os.path.join(ROOT, target))) - written):
            failures.append("%s/%s: no recipe writes it" % (target, name))
    targets = []
    for target, _, _, calls in SEEDS:
        if calls and target not in targets:
            targets.append(target)
    for target in targets:
        seeds = [(n, d, c) for t, n, d, c in SEEDS if t == target and c]
        failures += replay(build, target, seeds)
        print("%s: %d seeds replayed" % (target, len(seeds)))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


def deterministic():
    inquiry_seeds()
    time_server_seeds()
    config_seeds()
    p11_seeds()
    skf_seeds()
    stored_seeds()
    handshake_seeds()
    mass2_answer_seeds()
    mass1_answer_seeds()
    mass1_key_answer_seeds()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        return check(sys.argv[2])
    if len(sys.argv) != 1:
        print("usage: make_seeds.py [--check FOLDER]", file=sys.stderr)
        return 2
    deterministic()
    with tempfile.TemporaryDirectory() as work:
        key, cert, pfx = pfx_seeds(work)
        crypt_seeds(work, key, cert)
        iteration_seeds(pfx, pkcs12_seeds(key, cert))
    return 0


if __name__ == "__main__":
    sys.exit(main())
