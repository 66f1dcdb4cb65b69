#include "rdp/core/crypto.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "RdpTestSupport.h"

namespace {

std::string md4(const std::string& text)
{
    uint8_t out[16];
    CryptoMd4::digest(text.data(), text.size(), out);
    return rdpHex(out, 16);
}

TEST(CryptoTest, MD4MatchesRFC1320)
{
    const std::pair<const char*, const char*> cases[] = {
        { "", "31d6cfe0d16ae931b73c59d7e0c089c0" },
        { "a", "bde52cb31de33e46245e05fbdbd6fb24" },
        { "abc", "a448017aaf21d8525fc10ae87aa6729d" },
        { "message digest", "d9130a8164549fe818874806e1c7014b" },
        { "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "e33b4ddc9c38f2199c3e7b164fcc0536" },
    };
    for (const auto& [text, digest] : cases)
        EXPECT_EQ(md4(text), digest) << text;
    // Fed in pieces across block edges, and the context starts anew after final.
    std::string text = cases[6].first;
    auto context = crypto_md4_init();
    for (size_t i = 0; i < text.size(); i += 7)
        crypto_md4_update(context, text.data() + i, std::min<size_t>(7, text.size() - i));
    uint8_t out[16];
    crypto_md4_final(context, out);
    EXPECT_EQ(rdpHex(out, 16), cases[6].second);
    crypto_md4_update(context, "abc", 3);
    crypto_md4_final(context, out);
    EXPECT_EQ(rdpHex(out, 16), "a448017aaf21d8525fc10ae87aa6729d");
}

TEST(CryptoTest, RC4MatchesRFC6229)
{
    struct Case {
        const char* key;
        size_t offset;
        const char* stream;
    };
    const Case cases[] = {
        { "0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8" },
        { "0102030405", 16, "6982944f18fc82d589c403a47a0d0919" },
        { "0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae" },
        { "0102030405", 4096, "ff25b58995996707e51fbdf08b34d875" },
        { "01020304050607", 0, "293f02d47f37c9b633f2af5285feb46b" },
        { "0102030405060708", 4096, "3fb46e2c8f0f068edce8cdcd7dfc5862" },
        { "0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97" },
        { "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 240, "114ae344ded71b35f2e60febad727fd8" },
        { "833222772a", 16, "20f060c2f2e5126501d3d4fea10d5fc0" },
        { "1910833222772a", 4096, "027881fab4993a1c262024a94fff3f61" },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> key = rdpBytes(c.key);
        auto rc4 = crypto_rc4_init(key.data(), key.size());
        ASSERT_TRUE(rc4);
        // The state carries over between calls: skip to the offset in uneven pieces, in place.
        std::vector<uint8_t> skipped(c.offset, 0);
        for (size_t done = 0; done < c.offset;) {
            size_t piece = std::min<size_t>(13, c.offset - done);
            crypto_rc4(rc4, piece, skipped.data() + done, skipped.data() + done);
            done += piece;
        }
        uint8_t zeros[16] = {}, out[16];
        crypto_rc4(rc4, 16, zeros, out);
        EXPECT_EQ(rdpHex(out, 16), c.stream) << c.key << " @" << c.offset;
    }
    uint8_t key[257] = {};
    EXPECT_FALSE(crypto_rc4_init(key, 0));
    EXPECT_FALSE(crypto_rc4_init(key, 257));
    EXPECT_TRUE(crypto_rc4_init(key, 256));
}

TEST(CryptoTest, DigestsMatchFIPS180AndRFC1321)
{
    const std::string million(1000000, 'a');
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    struct Case {
        const std::string* text;
        const char* sha1;
        const char* sha256;
    };
    const std::string abc = "abc";
    const Case cases[] = {
        { &abc, "a9993e364706816aba3e25717850c26c9cd0d89d",
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { &twoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { &million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (const Case& c : cases) {
        auto sha1 = crypto_sha1_init();
        ASSERT_TRUE(crypto_sha1_update(sha1, c.text->data(), c.text->size()));
        uint8_t out1[20];
        ASSERT_TRUE(crypto_sha1_final(sha1, out1));
        EXPECT_EQ(rdpHex(out1, 20), c.sha1);
        auto sha256 = crypto_sha256_init();
        ASSERT_TRUE(crypto_sha256_update(sha256, c.text->data(), c.text->size()));
        uint8_t out256[32];
        ASSERT_TRUE(crypto_sha256_final(sha256, out256));
        EXPECT_EQ(rdpHex(out256, 32), c.sha256);
        // The caller still holds the context, ready for the next digest.
        ASSERT_TRUE(crypto_sha1_update(sha1, "abc", 3));
        ASSERT_TRUE(crypto_sha1_final(sha1, out1));
        EXPECT_EQ(rdpHex(out1, 20), cases[0].sha1);
    }
    auto md5 = crypto_md5_init();
    crypto_md5_update(md5, "message digest", 14);
    uint8_t out[16];
    crypto_md5_final(md5, out);
    EXPECT_EQ(rdpHex(out, 16), "f96b697d7cb7938d525a2f31aaf161d0");
    crypto_md5_final(md5, out);
    EXPECT_EQ(rdpHex(out, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(CryptoTest, HMACMatchesRFC2202)
{
    struct Case {
        bool sha1;
        std::string key;
        std::string data;
        const char* mac;
    };
    const Case cases[] = {
        { false, std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d" },
        { false, "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738" },
        { false, std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
            "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd" },
        { true, std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00" },
        { true, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79" },
        { true, std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
            "aa4ae5e15272d00e95705637ce8a3b55ed402112" },
    };
    for (const Case& c : cases) {
        auto hmac = crypto_hmac_new();
        ASSERT_TRUE(hmac);
        ASSERT_TRUE(c.sha1 ? crypto_hmac_sha1_init(hmac, c.key.data(), c.key.size())
                           : crypto_hmac_md5_init(hmac, c.key.data(), c.key.size()));
        size_t size = c.sha1 ? 20 : 16;
        uint8_t out[20];
        EXPECT_FALSE(crypto_hmac_final(hmac, out, size - 1)) << "too little room";
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(crypto_hmac_update(hmac, c.data.data(), c.data.size()));
            ASSERT_TRUE(crypto_hmac_final(hmac, out, size));
            EXPECT_EQ(rdpHex(out, size), c.mac) << c.data << " round " << round;
        }
    }
}

TEST(CryptoTest, TripleDESWorksOnWholeBlocksAndChains)
{
    std::vector<uint8_t> key = rdpBytes("0123456789abcdef23456789abcdef01456789abcdef0123");
    std::vector<uint8_t> iv = rdpBytes("0001020304050607");
    const std::string plain = "The quick brown fox jump";
    const char* expected = "29b01b011b9ebb6f10308a42938279068782e8bec97fe03f";
    auto encrypt = crypto_des3_encrypt_init(key.data(), iv.data());
    ASSERT_TRUE(encrypt);
    uint8_t out[24];
    // Two calls chain like one.
    ASSERT_TRUE(crypto_des3_encrypt(encrypt, 8, reinterpret_cast<const uint8_t*>(plain.data()), out));
    ASSERT_TRUE(crypto_des3_encrypt(encrypt, 16, reinterpret_cast<const uint8_t*>(plain.data()) + 8, out + 8));
    EXPECT_EQ(rdpHex(out, 24), expected);
    uint8_t untouched[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    EXPECT_FALSE(crypto_des3_encrypt(encrypt, 7, out, untouched));
    EXPECT_EQ(untouched[0], 1);
    EXPECT_FALSE(crypto_des3_decrypt(encrypt, 8, out, untouched)) << "an encryption context does not decrypt";

    auto decrypt = crypto_des3_decrypt_init(key.data(), iv.data());
    uint8_t back[24];
    EXPECT_FALSE(crypto_des3_decrypt(decrypt, 12, out, back));
    ASSERT_TRUE(crypto_des3_decrypt(decrypt, 24, out, back));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 24), plain);
}

TEST(CryptoTest, RawRSAInLittleEndian)
{
    // n = 61 * 53 = 3233, e = 17, d = 2753; 65 ^ 17 mod 3233 = 2790.
    const uint8_t modulus[] = { 0xA1, 0x0C };
    const uint8_t exponent[] = { 0x11, 0, 0, 0 };
    const uint8_t privateExponent[] = { 0xC1, 0x0A };
    const uint8_t message[] = { 0x41 };
    uint8_t cipher[2], plain[2];
    ASSERT_EQ(crypto_rsa_public_encrypt(message, 1, 2, modulus, exponent, cipher), 2);
    EXPECT_EQ(rdpHex(cipher, 2), "e60a");
    ASSERT_EQ(crypto_rsa_private_decrypt(cipher, 2, 2, modulus, privateExponent, plain), 2);
    EXPECT_EQ(rdpHex(plain, 2), "4100"); // zero-filled to the key length
    ASSERT_EQ(crypto_rsa_private_encrypt(message, 1, 2, modulus, privateExponent, cipher), 2);
    ASSERT_EQ(crypto_rsa_public_decrypt(cipher, 2, 2, modulus, exponent, plain), 2);
    EXPECT_EQ(plain[0], 0x41);

    uint8_t guard[4] = { 0xEE, 0xEE, 0xEE, 0xEE };
    const uint8_t zero[] = { 0, 0 };
    const uint8_t longInput[] = { 1, 2, 3 };
    EXPECT_EQ(crypto_rsa_public_encrypt(message, 1, 0, modulus, exponent, guard), -1);
    EXPECT_EQ(crypto_rsa_public_encrypt(message, 1, 2, zero, exponent, guard), -1);
    EXPECT_EQ(crypto_rsa_public_encrypt(longInput, 3, 2, modulus, exponent, guard), -1);
    EXPECT_EQ(guard[2], 0xEE);
}

TEST(CryptoTest, ReverseAndNonce)
{
    uint8_t bytes[] = { 1, 2, 3, 4, 5 };
    crypto_reverse(bytes, 5);
    EXPECT_EQ(rdpHex(bytes, 5), "0504030201");
    crypto_reverse(bytes, 0);
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(crypto_nonce(a, 32));
    ASSERT_TRUE(crypto_nonce(b, 32));
    EXPECT_NE(rdpHex(a, 32), rdpHex(b, 32));
}

} // namespace
