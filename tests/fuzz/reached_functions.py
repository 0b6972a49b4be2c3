#!/usr/bin/env python3
"""Lists the library's functions that the fuzz targets reach from their corpora: each target of a
fuzz build runs once over its corpus with libFuzzer's coverage report, and the functions any target
reached are counted per folder of the sources.

    tests/fuzz/reached_functions.py BUILD [--corpora DIR] [--jobs N] [--list] [--readme]

The corpus of a target is DIR/<target>/ (by default tests/fuzz/corpus/, the seed corpora as
committed; campaign.py --keep-corpora leaves the final corpora of a campaign in
BUILD/fuzz-campaign/corpora/).

BUILD is a fuzz build folder (-DTOKEN_FUZZ=ON, as scripts/test.sh makes build-asan). Without
options it prints the table of folders and the functions the table of watched functions names;
--list prints every reached function, per folder; --readme writes the tables into
tests/fuzz/README.md between its markers. Each target runs in a folder of its own under
BUILD/fuzz-reach/, removed afterwards; N targets at a time (3 by default: the report of a target
is slow to make, and the machines are shared)."""
import argparse
import concurrent.futures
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

# Functions and files of the library that a target must reach, with the source file they live in:
# a name alone is one function (every overload and class of that name in the file), "*" every
# function of the file.
WATCHED = [
    ("tokenh_lib/mass0/ApplicationMass0.cpp", "*"),
    ("tokenh_lib/mass0/BehavorConMass0.cpp", "*"),
    ("tokenh_lib/mass0/ContainerMass0.cpp", "*"),
    ("tokenh_lib/mass0/StorageMass0.cpp", "CheckAttrContentMass0"),
    ("tokenh_lib/mass0/StorageMass0.cpp", "LoadAttr"),
    ("tokenh_lib/mass0/KeyStorageMass0.cpp", "*"),
    ("tokenh_lib/mass0/ApduMass0BaseKeys.cpp", "GetDeviceInfo"),
    ("tokenh_lib/mass0/RSAMass0Base.cpp", "RSA_Export"),
    ("tokenh_lib/mass0/ApduMgrMass0SM2.cpp", "SM2_Export"),
    ("tokenh_lib/mass0/ApduMass0Init.cpp", "*"),
    ("tokenh_lib/mass1/ApduMgrMass1App.cpp", "Mass1ParseAppIndex"),
    ("tokenh_lib/mass1/ApduMgrMass1App.cpp", "GetObjIndex"),
    ("tokenh_lib/mass1/ApduMgrMass1Device.cpp", "CheckAppStatus"),
    ("tokenh_lib/mass1/ApduMgrMass1PIN.cpp", "*"),
    ("tokenh_lib/mass1/BehavorAppFileMass1.cpp", "*"),
    ("tokenh_lib/mass1/BehavorAppPINMass1.cpp", "*"),
    ("tokenh_lib/mass2/ApduMgrMass2File.cpp", "EnumFile"),
    ("tokenh_lib/mass2/ApduMgrMass2File.cpp", "EnumContainer"),
    ("tokenh_lib/mass2/ApduMgrMass2Session.cpp", "Digest"),
    ("tokenh_lib/mass2/ApduMgrMass2Session.cpp", "DigestFinal"),
    ("tokenh_lib/mass2/ApduMgrMass2Session.cpp", "DecryptUpdate"),
    ("tokenh_lib/mass2/ApduMgrMass2Session.cpp", "DecryptFinal"),
    ("tokenh_lib/mass2/ApduMgrMass2Session.cpp", "MacUpdate"),
    ("tokenh_lib/mass2/ApduMgrMass2Session.cpp", "MacFinal"),
    ("tokenh_lib/mass2/ApduMgrMass2Device.cpp", "EnumApplication"),
    ("tokenh_lib/mass2/ApduMass2.cpp", "SM2_Sign"),
    ("tokenh_lib/key/ObjectKeyECC.cpp", "*"),
    ("tokenh_lib/mass0/BehavorECCMass0.cpp", "*"),
    ("tokenh_lib/mass1/BehavorECCMass1.cpp", "*"),
    ("cryptapilib/crypt/CryptSignedData.cpp", "L_Crypt_VerifySignedData"),
    ("cryptapilib/pkcs12/P12TokenReader.cpp", "PlainKey"),
    ("cryptapilib/pkcs12/P12TokenReader.cpp", "KnownScheme"),
    ("cryptapilib/p11_der.cpp", "cert_x509_get_modulus"),
    ("cryptapilib/crypt/CryptHandshake.cpp", "*"),
    ("cryptapilib/crypt/CryptHandshakeKeys.cpp", "*"),
    ("cryptapilib/crypt/CryptContainerLookup.cpp", "*"),
    ("tokenh_lib/mass1/ApduMgrMass1RSA.cpp", "RSA_TMP_ExportPub"),
    ("tokenh_lib/mass1/ApduMgrMass1RSASized.cpp", "TmpExportPub"),
    ("tokenh_lib/mass1/ApduMgrMass1RSASized.cpp", "TmpExportPrv"),
    ("tokenh_lib/mass1/ApduMgrMass1RSASized.cpp", "PrivateBlobUsable"),
    ("tokenh_lib/mass1/UKeyMass1.cpp", "LoadDeviceInfo"),
    ("tokenh_lib/mass1/UKeyMass1.cpp", "GetSerailNumber"),
    ("tokenh_lib/mass2/UKeyMass2.cpp", "LoadDeviceInfo"),
    ("tokenh_lib/mass2/UKeyMass2.cpp", "GetSerailNumber"),
    ("tokenh_lib/mass0/UKeyMass0.cpp", "GetProperty"),
    ("tokenh_lib/mass0/UKeyMass0.cpp", "GetSerailNumber"),
    ("tokenh_lib/mass2/ApduMgrMass2Session.cpp", "*"),
    # The readers of the lengths and bit lengths keys store and answer.
    ("tokenh_lib/object/AttributeContent.cpp", "ReadAttributeRecord"),
    ("tokenh_lib/mass2/ApduMgrMass2Ecc.cpp", "ECCSignData"),
    ("tokenh_lib/mass2/Mass2KeyForms.cpp", "ReadCipherImage"),
    ("tokenh_lib/mass2/Mass2KeyForms.cpp", "ReadEccPublicKey"),
    ("tokenh_lib/mass2/ContainerMass2.cpp", "PublicKeyObject"),
]

LINE = re.compile(r"^(COVERED|UNCOVERED)_FUNC: hits: \d+ edges: \d+/\d+ (.*) (\S+):(\d+)$")


def targets(build):
    folder = os.path.join(os.path.abspath(build), "tests")
    names = sorted(n for n in os.listdir(folder) if n.startswith("fuzz_") and
                   os.access(os.path.join(folder, n), os.X_OK) and os.path.isfile(os.path.join(folder, n)))
    return [(n, os.path.join(folder, n)) for n in names]


def short_name(function):
    """The function's name without its class, namespaces, template and parameters."""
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
    name = re.sub(r"<[^<>]*>", "", name[:cut])
    return name.split("::")[-1].split(" ")[-1]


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
        path = os.path.relpath(os.path.realpath(m.group(3)), ROOT)
        if not path.startswith(PRODUCT):
            continue
        key = (path, m.group(2))
        every.add(key)
        if m.group(1) == "COVERED":
            reached.add(key)
    if not every:
        sys.exit("%s reported no coverage (exit status %d):\n%s" % (name, out.returncode, out.stdout[-2000:]))
    return reached, every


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
    lines += ["", "| Watched | Reached |", "| --- | --- |"]
    missing = []
    for path, function in WATCHED:
        pick = [k for k in every if k[0] == path and (function == "*" or short_name(k[1]) == function)]
        got = [k for k in pick if k in reached]
        label = "%s: %s" % (path, "every function" if function == "*" else "`%s`" % function)
        lines.append("| %s | %d of %d |" % (label, len(got), len(pick)))
        if not got:
            missing.append(label)
    return "\n".join(lines), missing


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
    text, missing = tables(reached, every)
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
    if missing:
        print("\nNot reached: " + "; ".join(missing), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
