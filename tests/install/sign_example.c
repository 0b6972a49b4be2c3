/* The shortest road through the SKF interface to signatures that the openssl command verifies:
 * connects a key, logs in to its application "Default" with the user PIN and signs a message.
 *
 *   ./sign_example DEVICE USER-PIN
 *
 * A key that makes key pairs (Mass0, Mass1, Mass2) gets a new SM2 pair in the container
 * "example-sm2" and a new RSA pair in "example-rsa"; a .pfx file signs with its own RSA key
 * (container "Default"). Writes into the current directory the message, message.txt, and for each
 * signature the public key (DER SubjectPublicKeyInfo) and the signature:
 *   sm2-public.der, sm2-signature.der  (DER SEQUENCE of r and s; digest SM3 with Z, ID
 *                                      "1234567812345678")
 *   rsa-public.der, rsa-signature.bin  (PKCS#1 v1.5 over SHA-256)
 * Prints each step with its result and "signed" when every step succeeded. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "skf.h"

static const char kMessage[] = "signed on a key\n";
/* The signer's ID that GM/T 0009 names as the default. */
static const BYTE kSm2Id[] = "1234567812345678";

/* The SM2 curve (GM/T 0003): a, b and the base point, which the value Z digests. */
static const BYTE kSm2Curve[128] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, /* a */
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC,
    0x28, 0xE9, 0xFA, 0x9E, 0x9D, 0x9F, 0x5E, 0x34, 0x4D, 0x5A, 0x9E, 0x4B, 0xCF, 0x65, 0x09, 0xA7, /* b */
    0xF3, 0x97, 0x89, 0xF5, 0x15, 0xAB, 0x8F, 0x92, 0xDD, 0xBC, 0xBD, 0x41, 0x4D, 0x94, 0x0E, 0x93,
    0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94, /* xG */
    0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7,
    0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53, /* yG */
    0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};

/* SubjectPublicKeyInfo of an SM2 key up to its point: id-ecPublicKey, the curve sm2p256v1, and the
 * BIT STRING's unused-bits byte and the uncompressed point's 04; X and Y follow. */
static const BYTE kSm2SpkiHead[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06,
                                    0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D, 0x03, 0x42, 0x00, 0x04};
/* AlgorithmIdentifier rsaEncryption with NULL parameters. */
static const BYTE kRsaAlgorithm[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                     0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
/* The DigestInfo of a SHA-256 digest up to the digest's 32 bytes. */
static const BYTE kSha256DigestInfoHead[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

static int Check(const char* step, ULONG rc) {
    printf("%-20s 0x%08lX\n", step, (unsigned long)rc);
    return rc == SAR_OK;
}

static int WriteFile(const char* name, const BYTE* bytes, size_t length) {
    FILE* f = fopen(name, "wb");
    int ok = f && fwrite(bytes, 1, length, f) == length;
    if (f && fclose(f) != 0) ok = 0;
    printf("%-20s %s\n", ok ? "wrote" : "cannot write", name);
    return ok;
}

/* DER: tag, length and content at out; the bytes written (contents below 64 KiB). */
static size_t Der(BYTE tag, const BYTE* content, size_t length, BYTE* out) {
    size_t n = 0;
    out[n++] = tag;
    if (length >= 0x100) {
        out[n++] = 0x82;
        out[n++] = (BYTE)(length >> 8);
    } else if (length >= 0x80) {
        out[n++] = 0x81;
    }
    out[n++] = (BYTE)length;
    memmove(out + n, content, length);
    return n + length;
}

/* A big-endian unsigned number as a DER INTEGER: no leading zero bytes, one 00 before a high bit. */
static size_t DerInteger(const BYTE* number, size_t length, BYTE* out) {
    BYTE value[MAX_RSA_MODULUS_LEN + 1];
    while (length > 1 && number[0] == 0) {
        ++number;
        --length;
    }
    size_t n = 0;
    if (number[0] & 0x80) value[n++] = 0;
    memcpy(value + n, number, length);
    return Der(0x02, value, n + length, out);
}

/* The digest of the parts, one after the other, on the key's device (32 bytes for SM3 and
 * SHA-256). */
static ULONG Digest(DEVHANDLE dev, ULONG algorithm, const BYTE* const* parts, const ULONG* lengths, int count,
                    BYTE digest[32]) {
    HANDLE hash = NULL;
    ULONG length = 32;
    ULONG rc = SKF_DigestInit(dev, algorithm, NULL, NULL, 0, &hash);
    for (int i = 0; rc == SAR_OK && i < count; ++i) rc = SKF_DigestUpdate(hash, parts[i], lengths[i]);
    if (rc == SAR_OK) rc = SKF_DigestFinal(hash, digest, &length);
    if (hash) SKF_CloseHandle(hash);
    return rc;
}

/* What SKF_ECCSignData signs: e = SM3(Z || M), with Z = SM3(ENTL || ID || a || b || xG || yG ||
 * xA || yA) of the signer's public key, computed here on the host (some keys do not compute Z). */
static ULONG Sm2Digest(DEVHANDLE dev, const ECCPUBLICKEYBLOB* pub, BYTE e[32]) {
    const BYTE entl[2] = {(BYTE)((sizeof(kSm2Id) - 1) * 8 >> 8), (BYTE)((sizeof(kSm2Id) - 1) * 8)};
    BYTE z[32];
    const BYTE* zParts[] = {entl, kSm2Id, kSm2Curve, pub->XCoordinate + 32, pub->YCoordinate + 32};
    const ULONG zLengths[] = {2, sizeof(kSm2Id) - 1, sizeof(kSm2Curve), 32, 32};
    ULONG rc = Digest(dev, SGD_SM3, zParts, zLengths, 5, z);
    if (rc != SAR_OK) return rc;
    const BYTE* eParts[] = {z, (const BYTE*)kMessage};
    const ULONG eLengths[] = {32, sizeof(kMessage) - 1};
    return Digest(dev, SGD_SM3, eParts, eLengths, 2, e);
}

static int SignSm2(DEVHANDLE dev, HAPPLICATION app) {
    HCONTAINER con = NULL;
    ECCPUBLICKEYBLOB pub;
    ECCSIGNATUREBLOB sig;
    BYTE e[32];
    SKF_DeleteContainer(app, "example-sm2"); /* from an earlier run, if any */
    int ok = Check("SKF_CreateContainer", SKF_CreateContainer(app, "example-sm2", &con)) &&
             Check("SKF_GenECCKeyPair", SKF_GenECCKeyPair(con, SGD_SM2_1, &pub)) &&
             Check("SM3 of Z and M", Sm2Digest(dev, &pub, e)) &&
             Check("SKF_ECCSignData", SKF_ECCSignData(con, e, sizeof(e), &sig));
    if (con) SKF_CloseContainer(con);
    if (!ok) return 0;

    /* The blobs hold each number right-aligned in 64 bytes: a 256-bit number is the last 32. */
    BYTE spki[sizeof(kSm2SpkiHead) + 64];
    memcpy(spki, kSm2SpkiHead, sizeof(kSm2SpkiHead));
    memcpy(spki + sizeof(kSm2SpkiHead), pub.XCoordinate + 32, 32);
    memcpy(spki + sizeof(kSm2SpkiHead) + 32, pub.YCoordinate + 32, 32);
    BYTE rs[2 * 36], der[sizeof(rs) + 2];
    size_t n = DerInteger(sig.r + 32, 32, rs);
    n += DerInteger(sig.s + 32, 32, rs + n);
    n = Der(0x30, rs, n, der);
    return WriteFile("sm2-public.der", spki, sizeof(spki)) && WriteFile("sm2-signature.der", der, n);
}

/* Signs with the container's RSA signing key; a new pair unless `existing`. */
static int SignRsa(DEVHANDLE dev, HAPPLICATION app, const char* container, int existing) {
    HCONTAINER con = NULL;
    RSAPUBLICKEYBLOB pub;
    ULONG pubLength = sizeof(pub);
    BYTE digestInfo[sizeof(kSha256DigestInfoHead) + 32];
    BYTE signature[MAX_RSA_MODULUS_LEN];
    ULONG signatureLength = sizeof(signature);
    const BYTE* parts[] = {(const BYTE*)kMessage};
    const ULONG lengths[] = {sizeof(kMessage) - 1};
    memcpy(digestInfo, kSha256DigestInfoHead, sizeof(kSha256DigestInfoHead));
    int ok;
    if (existing) {
        ok = Check("SKF_OpenContainer", SKF_OpenContainer(app, container, &con)) &&
             Check("SKF_ExportPublicKey", SKF_ExportPublicKey(con, TRUE, (BYTE*)&pub, &pubLength));
    } else {
        SKF_DeleteContainer(app, container);
        ok = Check("SKF_CreateContainer", SKF_CreateContainer(app, container, &con)) &&
             Check("SKF_GenRSAKeyPair", SKF_GenRSAKeyPair(con, 2048, &pub));
    }
    /* SKF_RSASignData pads what it is given (PKCS#1 v1.5): the DigestInfo and the digest. */
    BYTE* digest = digestInfo + sizeof(kSha256DigestInfoHead);
    ok = ok && Check("SHA-256 of M", Digest(dev, SGD_SHA256, parts, lengths, 1, digest)) &&
         Check("SKF_RSASignData", SKF_RSASignData(con, digestInfo, sizeof(digestInfo), signature, &signatureLength));
    if (con) SKF_CloseContainer(con);
    if (!ok) return 0;

    /* SubjectPublicKeyInfo: the algorithm, then a BIT STRING holding SEQUENCE { n, e }. */
    const size_t k = pub.BitLen / 8;
    if (k == 0 || k > MAX_RSA_MODULUS_LEN) return Check("RSA public key", SAR_MODULUSLENERR);
    BYTE numbers[MAX_RSA_MODULUS_LEN + 16], key[sizeof(numbers) + 8], bits[sizeof(key) + 8];
    BYTE body[sizeof(bits) + sizeof(kRsaAlgorithm)], spki[sizeof(body) + 4];
    size_t n = DerInteger(pub.Modulus + MAX_RSA_MODULUS_LEN - k, k, numbers);
    n += DerInteger(pub.PublicExponent, MAX_RSA_EXPONENT_LEN, numbers + n);
    n = Der(0x30, numbers, n, key + 1);
    key[0] = 0; /* no unused bits */
    n = Der(0x03, key, n + 1, bits);
    memcpy(body, kRsaAlgorithm, sizeof(kRsaAlgorithm));
    memcpy(body + sizeof(kRsaAlgorithm), bits, n);
    n = Der(0x30, body, sizeof(kRsaAlgorithm) + n, spki);
    return WriteFile("rsa-public.der", spki, n) && WriteFile("rsa-signature.bin", signature, signatureLength);
}

/* A device name that holds ".pfx" names a PKCS#12 file. */
static int IsPfx(const char* name) {
    for (; *name; ++name) {
        if (name[0] == '.' && toupper((unsigned char)name[1]) == 'P' && toupper((unsigned char)name[2]) == 'F' &&
            toupper((unsigned char)name[3]) == 'X')
            return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s DEVICE USER-PIN\n", argv[0]);
        return 2;
    }
    DEVHANDLE dev = NULL;
    HAPPLICATION app = NULL;
    ULONG tries = 0;
    int ok = Check("SKF_ConnectDev", SKF_ConnectDev(argv[1], &dev)) &&
             Check("SKF_OpenApplication", SKF_OpenApplication(dev, "Default", &app)) &&
             Check("SKF_VerifyPIN", SKF_VerifyPIN(app, USER_TYPE, argv[2], &tries)) &&
             WriteFile("message.txt", (const BYTE*)kMessage, sizeof(kMessage) - 1);
    if (ok && IsPfx(argv[1])) {
        ok = SignRsa(dev, app, "Default", 1);
    } else if (ok) {
        ok = SignSm2(dev, app) && SignRsa(dev, app, "example-rsa", 0);
    }
    if (app) SKF_CloseApplication(app);
    if (dev) SKF_DisConnectDev(dev);
    printf("%s\n", ok ? "signed" : "failed");
    return ok ? 0 : 1;
}
