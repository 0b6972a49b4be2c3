#!/usr/bin/env python3
"""Lists the library's functions that the fuzz targets reach from their corpora: each target of a
fuzz build runs once over its corpus with libFuzzer's coverage report, and the functions any target
reached are counted per folder of the sources.

    tests/fuzz/reached_functions.py BUILD [--corpora DIR] [--jobs N] [--list] [--readme]

The corpus of a target is DIR/<target>/ (by default tests/fuzz/corpus/, the seed corpora as
committed; campaign.py --keep-corpora leaves the final corpora of a campaign in
BUILD/fuzz-campaign/corpora/).

BUILD is a fuzz build folder (-DTOKEN_FUZZ=ON, as scripts/test.sh makes build-asan). Without
options it prints the table of folders and the table of the parsers (PARSERS); --list prints every
reached function, per folder; --readme writes the tables into tests/fuzz/README.md between its
markers. Each target runs in a folder of its own under BUILD/fuzz-reach/, removed afterwards; N
targets at a time (3 by default: the report of a target is slow to make, and the machines are
shared).

It fails (the ctest test fuzz.seeds_reach_every_parser) when a function of the parsers that no
entry of EXCEPTIONS names is reached by no target, naming each; and when a source file PARSERS
names, or an exception, is in no target's report (a file moved or renamed, a function gone)."""
import argparse
import concurrent.futures
import functools
import os
import re
import shutil
import subprocess
import sys
from collections import defaultdict

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PRODUCT = ("util/", "linux/", "algrithm/", "cryptapilib/", "tokenh_lib/", "libPkcs11/")
BEGIN, END = "<!-- reached functions: begin -->", "<!-- reached functions: end -->"

# The parsers: the code that reads bytes a key answers or stores, a file holds or a peer sends.
# Each entry is a source file (or a folder, ending in "/") and what of it: "*" every function,
# which some seed must reach, each; "+" some function (files that mostly build commands, whose
# readers the targets reach through the rest); a name, every function of that name (each overload
# and class) in the file. A parser file added to the code base is added here with its seeds.
PARSERS = [
    # DER and the structures read from files and messages.
    ("cryptapilib/asn1_der.cpp", "*"),
    ("cryptapilib/Asn1Base.cpp", "*"),
    ("cryptapilib/Asn1Cert.cpp", "*"),
    ("cryptapilib/Asn1Name.cpp", "*"),
    ("cryptapilib/utf8_unicode_conv.cpp", "*"),
    ("cryptapilib/p11_der.cpp", "*"),
    ("cryptapilib/pkcs7/Asn1P7.cpp", "*"),
    ("cryptapilib/pkcs7/Asn1P7Common.cpp", "*"),
    ("cryptapilib/pkcs7/Asn1P7EnvelopedData.cpp", "*"),
    ("cryptapilib/pkcs7/Asn1P7SignedAndEnvelopedData.cpp", "*"),
    ("cryptapilib/pkcs7/Asn1P7SignedData.cpp", "*"),
    ("cryptapilib/pkcs8/Asn1P8PrivateKeyInfo.cpp", "*"),
    ("cryptapilib/pkcs12/Asn1P12.cpp", "*"),
    ("cryptapilib/pkcs12/Asn1P12Encrypt.cpp", "*"),
    ("cryptapilib/pkcs12/P12PbeCipher.cpp", "*"),
    ("cryptapilib/pkcs12/P12TokenReader.cpp", "*"),
    ("cryptapilib/crypt/CryptBase64.cpp", "*"),
    ("cryptapilib/crypt/CryptSignedData.cpp", "L_Crypt_VerifySignedData"),
    ("cryptapilib/crypt/CryptContainerLookup.cpp", "*"),
    # The handshake's messages from the peer.
    ("cryptapilib/handshake/Asn1ClientHello.cpp", "*"),
    ("cryptapilib/handshake/Asn1TBSignedServerHello.cpp", "*"),
    ("cryptapilib/handshake/ClientAuthCertFields.cpp", "*"),
    ("cryptapilib/handshake/HandshakeDer.cpp", "*"),
    ("cryptapilib/handshake/HandshakeSignedData.cpp", "*"),
    ("cryptapilib/handshake/HandshakeV1.cpp", "*"),
    ("cryptapilib/handshake/HandshakeV3.cpp", "*"),
    ("cryptapilib/handshake/HandshakeV3Messages.cpp", "*"),
    ("cryptapilib/crypt/CryptHandshake.cpp", "*"),
    ("cryptapilib/crypt/CryptHandshakeKeys.cpp", "+"),
    # The device layer: INQUIRY answers, frames and status words.
    ("linux/libDeviceProtocol/SgInquiry.cpp", "*"),
    ("linux/libDeviceProtocol/SgExchange.cpp", "*"),
    ("linux/libDeviceProtocol/sg_transmit_apdu.cpp", "*"),
    ("tokenh_lib/transport/FrameCodec.cpp", "*"),
    ("tokenh_lib/apdu/ApduExchange.cpp", "*"),
    ("tokenh_lib/apdu/StatusWordMap.cpp", "*"),
    # Attribute records and stored contents.
    ("tokenh_lib/object/AttributeContent.cpp", "*"),
    ("tokenh_lib/object/StoredContent.cpp", "*"),
    ("tokenh_lib/mass0/AttributeContentMass0.cpp", "*"),
    # Mass0: the card's directory, FCIs, files and objects.
    ("tokenh_lib/mass0/Mass0AppDirectory.cpp", "*"),
    ("tokenh_lib/mass0/Mass0Fci.cpp", "*"),
    ("tokenh_lib/mass0/BehavorAppFileMass0.cpp", "*"),
    ("tokenh_lib/mass0/ApduMass0Init.cpp", "*"),
    ("tokenh_lib/mass0/ApplicationMass0.cpp", "+"),
    ("tokenh_lib/mass0/BehavorConMass0.cpp", "+"),
    ("tokenh_lib/mass0/ContainerMass0.cpp", "+"),
    ("tokenh_lib/mass0/StorageMass0.cpp", "CheckAttrContentMass0"),
    ("tokenh_lib/mass0/StorageMass0.cpp", "LoadAttr"),
    ("tokenh_lib/mass0/KeyStorageMass0.cpp", "+"),
    ("tokenh_lib/mass0/ApduMass0BaseKeys.cpp", "GetDeviceInfo"),
    ("tokenh_lib/mass0/RSAMass0Base.cpp", "RSA_Export"),
    ("tokenh_lib/mass0/ApduMgrMass0SM2.cpp", "SM2_Export"),
    ("tokenh_lib/mass0/UKeyMass0.cpp", "GetProperty"),
    ("tokenh_lib/mass0/UKeyMass0.cpp", "GetSerailNumber"),
    ("tokenh_lib/mass0/BehavorECCMass0.cpp", "+"),
    # Mass1: indexes, PINs, files, the journal of a save, key answers.
    ("tokenh_lib/mass1/ApduMgrMass1App.cpp", "Mass1ParseAppIndex"),
    ("tokenh_lib/mass1/ApduMgrMass1App.cpp", "GetObjIndex"),
    ("tokenh_lib/mass1/ApduMgrMass1Device.cpp", "CheckAppStatus"),
    ("tokenh_lib/mass1/ApduMgrMass1PIN.cpp", "+"),
    ("tokenh_lib/mass1/BehavorAppFileMass1.cpp", "+"),
    ("tokenh_lib/mass1/BehavorAppPINMass1.cpp", "*"),
    ("tokenh_lib/mass1/StorageMass1.cpp", "ReadJournal"),
    ("tokenh_lib/mass1/ApduMgrMass1RSA.cpp", "RSA_TMP_ExportPub"),
    ("tokenh_lib/mass1/ApduMgrMass1RSASized.cpp", "TmpExportPub"),
    ("tokenh_lib/mass1/ApduMgrMass1RSASized.cpp", "TmpExportPrv"),
    ("tokenh_lib/mass1/ApduMgrMass1RSASized.cpp", "PrivateBlobUsable"),
    ("tokenh_lib/mass1/UKeyMass1.cpp", "LoadDeviceInfo"),
    ("tokenh_lib/mass1/UKeyMass1.cpp", "GetSerailNumber"),
    ("tokenh_lib/mass1/BehavorECCMass1.cpp", "+"),
    ("tokenh_lib/key/ObjectKeyECC.cpp", "+"),
    # Mass2: answers with bit lengths, files, the stage of a write, sessions.
    ("tokenh_lib/mass2/Mass2StagedWrite.cpp", "*"),
    ("tokenh_lib/mass2/Mass2KeyForms.cpp", "*"),
    ("tokenh_lib/mass2/Mass2KeyIds.cpp", "IsRecordName"),
    ("tokenh_lib/mass2/Mass2KeyIds.cpp", "Names"),
    ("tokenh_lib/mass2/Mass2KeyIds.cpp", "Read"),
    ("tokenh_lib/mass2/Mass2KeyIds.cpp", "Decode"),
    ("tokenh_lib/mass2/ApduMgrMass2File.cpp", "*"),
    ("tokenh_lib/mass2/ApduMgrMass2Ecc.cpp", "*"),
    ("tokenh_lib/mass2/ApduMgrMass2Rsa.cpp", "*"),
    ("tokenh_lib/mass2/ApduMgrMass2Agreement.cpp", "*"),
    ("tokenh_lib/mass2/ApplicationMass2.cpp", "*"),
    ("tokenh_lib/mass2/ApduMgrMass2Session.cpp", "+"),
    ("tokenh_lib/mass2/ApduMgrMass2Device.cpp", "EnumApplication"),
    ("tokenh_lib/mass2/ApduMass2.cpp", "SM2_Sign"),
    ("tokenh_lib/mass2/UKeyMass2.cpp", "LoadDeviceInfo"),
    ("tokenh_lib/mass2/UKeyMass2.cpp", "GetSerailNumber"),
    ("tokenh_lib/mass2/ContainerMass2.cpp", "PublicKeyObject"),
    # Mass3: the .PFX file as a token.
    ("tokenh_lib/mass3/ContainerMass3.cpp", "ReadToken"),
    # The settings and logging files.
    ("tokenh_lib/mass0/Mass0Settings.cpp", "*"),
    ("tokenh_lib/mass1/Mass1Settings.cpp", "*"),
]

# Functions of the parsers no seed need reach ("file: name", every overload and class of the name
# in the file, or "file: Class::name"), each with its reason.
EXCEPTIONS = {
    "cryptapilib/Asn1Base.cpp: Get": "writes DER (CAsn1Null's, which no structure read round trips)",
    "cryptapilib/Asn1Base.cpp: GetLength": "the length of what a structure would write",
    "cryptapilib/Asn1Cert.cpp: Clear": "empties a structure; parses nothing",
    "cryptapilib/Asn1Cert.cpp: Get": "writes DER (an RSA public key, which the readers only read)",
    "cryptapilib/Asn1Name.cpp: Clear": "empties a structure; parses nothing",
    "cryptapilib/Asn1Name.cpp: GetData": "writes a name's value; the readers use the parsed text",
    "cryptapilib/Asn1Name.cpp: PrintfData": "a debugging print, called by nothing in the library",
    "cryptapilib/p11_der.cpp: EncodeInteger": "writes DER for a private key the module exports",
    "cryptapilib/p11_der.cpp: EncodeOctetString": "writes DER for a private key the module exports",
    "cryptapilib/p11_der.cpp: ber_encode_PrivateKeyInfo": "writes DER for a private key the module exports",
    "cryptapilib/pkcs12/Asn1P12.cpp: Get": "writes DER of bags the token only reads",
    "cryptapilib/pkcs12/Asn1P12.cpp: CAsn1P12Pkcs8ShroudedKeyBags::Set": "an abstract list of key bags "
    "that no reader of the library derives from (the token reads its bags through CAsn1P12SafeContents)",
    "cryptapilib/handshake/Asn1ClientHello.cpp: GetClientHello": "builds the message the library sends",
    "cryptapilib/handshake/HandshakeV3Messages.cpp: Build": "builds the message the library sends",
    "cryptapilib/handshake/HandshakeV3Messages.cpp: PutDate": "writes the date into the message the library sends",
    "linux/libDeviceProtocol/sg_transmit_apdu.cpp: transmit_apdu_dev": "opens the real device node; "
    "the targets' emulated seam answers through the same exchange below it",
    "tokenh_lib/mass0/ApduMgrMass0SM2.cpp: SM2_Export": "the overload for an SM2 private key's value, which "
    "only a load of that value calls: no interface gives a private key's value out",
    "tokenh_lib/object/AttributeContent.cpp: Exclude": "names an attribute a save leaves out; parses nothing",
    "tokenh_lib/object/AttributeContent.cpp: SetContent": "writes an attribute's record for a save",
}

LINE = re.compile(r"^(COVERED|UNCOVERED)_FUNC: hits: \d+ edges: \d+/\d+ (.*) (\S+):(\d+)$")


def targets(build):
    folder = os.path.join(os.path.abspath(build), "tests")
    names = sorted(n for n in os.listdir(folder) if n.startswith("fuzz_") and
                   os.access(os.path.join(folder, n), os.X_OK) and os.path.isfile(os.path.join(folder, n)))
    return [(n, os.path.join(folder, n)) for n in names]


def short_name(function, keep_class=False):
    """The function's name without its class (unless `keep_class`), namespaces, template and
    parameters."""
    name = function[3:] if function.startswith("in ") else function
    name = name.replace("(anonymous namespace)", "anonymous")
    depth, cut = 0, len(name)
    for i, c in enumerate(name):  # the parameter list starts at the first '(' outside <...>
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0:
            cut = i
            break
    name = re.sub(r"<[^<>]*>", "", name[:cut]).split(" ")[-1]
    return "::".join(name.split("::")[-2:]) if keep_class else name.split("::")[-1]


@functools.lru_cache(maxsize=None)
def source_path(path):
    """The product source file `path` names, relative to the checkout, or None (a system header, a
    test's file). The names in an object's debug information are those of the build that compiled
    it: ccache hands an object compiled in another checkout to this build as it is (its file names
    relative to the compiling folder, CCACHE_BASEDIR, and that folder not part of the cached
    result, CCACHE_NOHASHDIR), so a name may lie under another checkout's build folder. Such a name
    counts as the file at the same place in this checkout."""
    real = os.path.realpath(path)
    if real.startswith(ROOT + os.sep):
        rest = os.path.relpath(real, ROOT)
        return rest if rest.startswith(PRODUCT) else None
    parts = os.path.normpath(path).split(os.sep)
    for i in range(1, len(parts)):
        rest = "/".join(parts[i:])
        if rest.startswith(PRODUCT) and os.path.isfile(os.path.join(ROOT, rest)):
            return rest
    return None


def coverage(name, binary, work, corpora):
    """(reached, every) sets of (source file, function) of one target over its corpus."""
    corpus = os.path.join(corpora, name)
    run = os.path.join(work, name)
    os.makedirs(run, exist_ok=True)
    inputs = [corpus] if os.path.isdir(corpus) and os.listdir(corpus) else []
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    out = subprocess.run([binary, "-runs=0", "-print_coverage=1", "-rss_limit_mb=4096", "-timeout=60"] + inputs,
                         cwd=run, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         errors="replace")
    reached, every = set(), set()
    for line in out.stdout.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        path = source_path(m.group(3))
        if path is None:
            continue
        key = (path, m.group(2))
        every.add(key)
        if m.group(1) == "COVERED":
            reached.add(key)
    if not every:
        # A target that aborts before its first input writes nothing of its own: the library's log
        # of the run tells what failed.
        logs = sorted((os.path.join(run, "log", f) for f in os.listdir(os.path.join(run, "log"))
                       if f.startswith("VRTL.") and ".log." in f), key=os.path.getmtime) \
            if os.path.isdir(os.path.join(run, "log")) else []
        tail = ""
        if logs:
            with open(logs[-1], errors="replace") as f:
                tail = "\nthe library's log ends:\n" + "".join(f.readlines()[-15:])
        sys.exit("%s reported no coverage (exit status %d):\n%s%s" % (name, out.returncode, out.stdout[-2000:], tail))
    return reached, every


def parser_functions(path, function, every):
    """The functions of `every` that the PARSERS entry (path, function) names."""
    inside = (lambda p: p.startswith(path)) if path.endswith("/") else (lambda p: p == path)
    # A lambda is code of the function it is in, not a function of its own.
    return sorted(k for k in every if inside(k[0]) and "::$_" not in k[1] and
                  (function in "*+" or short_name(k[1]) == function))


def tables(reached, every):
    folders = defaultdict(lambda: [0, 0])
    for path, _ in every:
        folders[os.path.dirname(path)][1] += 1
    for path, _ in reached:
        folders[os.path.dirname(path)][0] += 1
    lines = ["| Folder | Functions reached |", "| --- | --- |"]
    for folder in sorted(folders):
        r, t = folders[folder]
        lines.append("| %s | %d of %d |" % (folder, r, t))
    lines += ["", "| Parser | Reached |", "| --- | --- |"]
    failures, excused = [], set()
    for path, function in PARSERS:
        pick = parser_functions(path, function, every)
        got = [k for k in pick if k in reached]
        label = "%s: %s" % (path, {"*": "every function", "+": "some function"}.get(function, "`%s`" % function))
        lines.append("| %s | %d of %d |" % (label, len(got), len(pick)))
        if not pick:
            failures.append("%s: in no target's report" % label)
        elif function == "+" and not got:
            failures.append("%s: reached by no seed" % label)
        for key in pick if function != "+" else []:
            if key in reached:
                continue
            name = "%s: %s" % (key[0], short_name(key[1]))
            qualified = "%s: %s" % (key[0], short_name(key[1], keep_class=True))
            if name in EXCEPTIONS or qualified in EXCEPTIONS:
                excused.add(name if name in EXCEPTIONS else qualified)
            else:
                failures.append("%s: reached by no seed (%s)" % (name, key[1][3:] if key[1].startswith("in ") else key[1]))
    known = {"%s: %s" % (k[0], short_name(k[1], keep)) for k in every for keep in (False, True)}
    for name in sorted(set(EXCEPTIONS) - known):
        failures.append("%s: an exception for a function in no target's report" % name)
    return "\n".join(lines), failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--corpora", default=os.path.join(HERE, "corpus"),
                        help="folder of the corpora, one folder per target (default: the seed corpora)")
    parser.add_argument("--jobs", type=int, default=3, help="targets run at a time")
    parser.add_argument("--list", action="store_true", help="print every reached function, per folder")
    parser.add_argument("--readme", action="store_true", help="write the tables into tests/fuzz/README.md")
    args = parser.parse_args()
    work = os.path.join(os.path.abspath(args.build), "fuzz-reach")
    shutil.rmtree(work, ignore_errors=True)
    reached, every = set(), set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        runs = {pool.submit(coverage, name, binary, work, os.path.abspath(args.corpora)): name for name, binary in targets(args.build)}
        for run in concurrent.futures.as_completed(runs):
            r, e = run.result()
            print("%s: %d of %d functions of the library" % (runs[run], len(r), len(e)), file=sys.stderr)
            reached |= r
            every |= e
    shutil.rmtree(work, ignore_errors=True)
    text, failures = tables(reached, every)
    print(text)
    if args.list:
        per_folder = defaultdict(set)
        for path, function in reached:
            per_folder[os.path.dirname(path)].add(function[3:] if function.startswith("in ") else function)
        for folder in sorted(per_folder):
            print("\n%s/\n" % folder)
            for function in sorted(per_folder[folder]):
                print("    " + function)
    if args.readme:
        readme = os.path.join(HERE, "README.md")
        with open(readme) as f:
            old = f.read()
        start, stop = old.index(BEGIN) + len(BEGIN), old.index(END)
        with open(readme, "w") as f:
            f.write(old[:start] + "\n" + text + "\n" + old[stop:])
    if failures:
        print("\nParsers that no seed reaches (a seed for each, or an exception with its reason in "
              "tests/fuzz/reached_functions.py):\n  " + "\n  ".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
