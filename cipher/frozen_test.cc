// Frozen outputs of the cipher core.  Every other test computes what it
// expects with this same core, so a change that altered every enciphered
// file would pass them all; these values were checked once against an
// independent reading of the algorithm and are kept as literal data.  A
// difference here means files already enciphered no longer decipher: fix
// the code, never the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/layout.h"

namespace {

using bytes = std::vector<uint8_t>;

// Key preparation: text, its standard form, the short key, and the seeds
// in the commands' form and in VekU's (they differ only where a seed is 0).
struct preparation {
  const char* text;
  const char* standardform;
  const char* shortkey;
  uint16_t rscommand[ngen];
  uint16_t rsinteractive[ngen];
};

const preparation preparations[] = {
    // The empty key: 24 '/', three alike groups, no zero seed.
    {"", "", "////////////////////////",
     {48891, 61374, 64495, 48891, 61374, 64495, 48891, 61374, 64495},
     {48891, 61374, 64495, 48891, 61374, 64495, 48891, 61374, 64495}},
    // Three lower-case letters: upper case, then 21 '/'; rs[3..5] = rs[6..8] and rs[2] = rs[5].
    {"xyz", "XYZ", "XYZ/////////////////////",
     {24982, 44990, 64495, 48891, 61374, 64495, 48891, 61374, 64495},
     {24982, 44990, 64495, 48891, 61374, 64495, 48891, 61374, 64495}},
    // a, backquote, {, DEL, tab, 0xE1 and 0x80 in standard form.
    {"a`{\x7f\t\xe1\x80", "A@[_)A/", "A@[_)A//////////////////",
     {1030, 57252, 7151, 48891, 61374, 64495, 48891, 61374, 64495},
     {1030, 57252, 7151, 48891, 61374, 64495, 48891, 61374, 64495}},
    // Exactly 24 characters: its own short key.
    {"THE QUICK BROWN FOX JUMP", "THE/QUICK/BROWN/FOX/JUMP", "THE/QUICK/BROWN/FOX/JUMP",
     {20609, 28485, 21059, 12016, 37437, 29615, 6390, 12073, 21328},
     {20609, 28485, 21059, 12016, 37437, 29615, 6390, 12073, 21328}},
    // 25 characters: no backward pass; key[0] = T[0] + T[24], then running sums.
    {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRSTUVWXY", ":#F*O5\\$M7\"N;I8(Y+^R']T,",
     {59953, 43583, 22308, 14200, 36588, 40488, 26295, 37533, 54572},
     {59953, 43583, 22308, 14200, 36588, 40488, 26295, 37533, 54572}},
    // 26 characters: key[0] = T[0] + T[24] + T[25], key[1] = T[0] + T[1] + T[25].
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "T]F*O5\\$M7\"N;I8(Y+^R']T,",
     {20945, 43583, 22308, 14200, 36588, 40488, 26295, 37533, 54572},
     {20945, 43583, 22308, 14200, 36588, 40488, 26295, 37533, 54572}},
    // A distribution sum of 0 (0x56 + 0x55 + 0x55) becomes '/'.
    {"VABCDEFGHIJKLMNOPQRSTUVWUU", "VABCDEFGHIJKLMNOPQRSTUVWUU", "/LY<@%K2ZC-X$Q?.^/!T(]S*",
     {48326, 31746, 21234, 26683, 22673, 8174, 31480, 21665, 54506},
     {48326, 31746, 21234, 26683, 22673, 8174, 31480, 21665, 54506}},
    // A distribution sum of 0x80 ('@' + '@') becomes '/' as well.
    {"@ABCDEFGHIJKLMNOPQRSTUVW@", "@ABCDEFGHIJKLMNOPQRSTUVW@", "/!C&J/U<D-WB.[)XH9K>2G=4",
     {48656, 58922, 62844, 4821, 49849, 47704, 9106, 65224, 32628},
     {48656, 58922, 62844, 4821, 49849, 47704, 9106, 65224, 32628}},
    // Over 26 characters.
    {"Pack my box with five dozen liquor jugs.", "PACK/MY/BOX/WITH/FIVE/DOZEN/LIQUOR/JUGS.", "^EC@@AQ/<<\"\"/#0%&L5+P_C2",
     {30800, 49152, 5231, 62408, 41662, 15397, 39117, 27457, 61682},
     {30800, 49152, 5231, 62408, 41662, 15397, 39117, 27457, 61682}},
    // Case, blank against '/', bit 7 and backquote against '@' make no difference.
    {"my secret key", "MY/SECRET/KEY", "MY/SECRET/KEY///////////",
     {13723, 54036, 13445, 21234, 50534, 64495, 48891, 61374, 64495},
     {13723, 54036, 13445, 21234, 50534, 64495, 48891, 61374, 64495}},
    {"MY SECRET KEY", "MY/SECRET/KEY", "MY/SECRET/KEY///////////",
     {13723, 54036, 13445, 21234, 50534, 64495, 48891, 61374, 64495},
     {13723, 54036, 13445, 21234, 50534, 64495, 48891, 61374, 64495}},
    {"My/Secret/Key", "MY/SECRET/KEY", "MY/SECRET/KEY///////////",
     {13723, 54036, 13445, 21234, 50534, 64495, 48891, 61374, 64495},
     {13723, 54036, 13445, 21234, 50534, 64495, 48891, 61374, 64495}},
    {"\xcdy\xa0secret key", "MY/SECRET/KEY", "MY/SECRET/KEY///////////",
     {13723, 54036, 13445, 21234, 50534, 64495, 48891, 61374, 64495},
     {13723, 54036, 13445, 21234, 50534, 64495, 48891, 61374, 64495}},
    {"`abc", "@ABC", "@ABC////////////////////",
     {16, 33726, 64495, 48891, 61374, 64495, 48891, 61374, 64495},
     {16, 33726, 64495, 48891, 61374, 64495, 48891, 61374, 64495}},
    // rs[2] is 0 when the seventh and eighth characters are '@' and the
    // sixth is '@', 'P' or '0': 1 in the commands, 0 in VekU.
    {"abcde@@@", "ABCDE@@@", "ABCDE@@@////////////////",
     {1056, 50196, 1, 48891, 61374, 64495, 48891, 61374, 64495},
     {1056, 50196, 0, 48891, 61374, 64495, 48891, 61374, 64495}},
    {"abcdeP@@", "ABCDEP@@", "ABCDEP@@////////////////",
     {1056, 50197, 1, 48891, 61374, 64495, 48891, 61374, 64495},
     {1056, 50197, 0, 48891, 61374, 64495, 48891, 61374, 64495}},
    {"abcde0@@", "ABCDE0@@", "ABCDE0@@////////////////",
     {1056, 50199, 1, 48891, 61374, 64495, 48891, 61374, 64495},
     {1056, 50199, 0, 48891, 61374, 64495, 48891, 61374, 64495}},
};

// The odd-length plain text of the exact vectors (47 bytes, more than one
// 18-byte record), and the long one of the digests: 40001 bytes over three
// 16384-byte blocks, byte i being (7i + i / 512) mod 256.
const std::string shortplain = "An odd-length plain text, longer than a record.";
constexpr size_t longplainbytes = 40001;

// For a key in one form: the first block (what mode I writes to VEK.CON),
// the body of shortplain enciphered from that block, the FNV-1a digest of
// the long plain text's body enciphered from it, and the block that either
// encipherment leaves in VEK.CON.  Blocks are the 18 bytes on disk, in hex.
struct stream {
  const char* text;
  keyform form;
  const char* first;
  const char* body;
  uint64_t longdigest;
  const char* next;
};

const stream streams[] = {
    {"", keyform::command, "8168969e91fd4faf29b2619327395b23cbd1",
     "5607d8eb2ee28ac259ee23d8dbae790cc119adbad6aeef60a786f056031303ce6f1b0ff7220203a139872d75e5e08b",
     0x0343d52d5f144a0e, "b1b72396228d368891d9ffe14acbf0c42569"},
    {"", keyform::interactive, "8168969e91fd4faf29b2619327395b23cbd1",
     "5607d8eb2ee28ac259ee23d8dbae790cc119adbad6aeef60a786f056031303ce6f1b0ff7220203a139872d75e5e08b",
     0x0343d52d5f144a0e, "b1b72396228d368891d9ffe14acbf0c42569"},
    {"xyz", keyform::command, "6f936b5009bdb9ec83a1de077d4acf783730",
     "4c16e5ec7b3799d559bb7cdc85ec396265f821f98773b7f98b7786dccb60e5de2f8ee9dc31f62e459e0d872395c248",
     0x52c923bc5e2f70f2, "046188e5a1f0b9c709b7e801e31497190d8e"},
    {"xyz", keyform::interactive, "6f936b5009bdb9ec83a1de077d4acf783730",
     "4c16e5ec7b3799d559bb7cdc85ec396265f821f98773b7f98b7786dccb60e5de2f8ee9dc31f62e459e0d872395c248",
     0x52c923bc5e2f70f2, "046188e5a1f0b9c709b7e801e31497190d8e"},
    {"THE QUICK BROWN FOX JUMP", keyform::command, "454d7d4d932c83f7947cf2414983b526be61",
     "27ff5f37e4666eaaaf980ae2824ccccc6c90b86e99191731bb192f86f09519d2a0c30e0024ddf5bd523c1afcd4fe8a",
     0x7f6ca5cac749b6a9, "39448a3bb7be5f0d98ea8ac1d2bbe2fac8fe"},
    {"THE QUICK BROWN FOX JUMP", keyform::interactive, "454d7d4d932c83f7947cf2414983b526be61",
     "27ff5f37e4666eaaaf980ae2824ccccc6c90b86e99191731bb192f86f09519d2a0c30e0024ddf5bd523c1afcd4fe8a",
     0x7f6ca5cac749b6a9, "39448a3bb7be5f0d98ea8ac1d2bbe2fac8fe"},
    {"Pack my box with five dozen liquor jugs.", keyform::command, "a178e9c38e6f6cd7624d5f0aad39c67522f0",
     "cb3071deaf9aa99aa29411ad9bae2eaa271d65f22aa5c6f77e445881e3576319f1c457397aaa450e9052c856247a0b",
     0xcf10068467a960f1, "bd144e89aafb3e788e456ffc9e290222714f"},
    {"Pack my box with five dozen liquor jugs.", keyform::interactive, "a178e9c38e6f6cd7624d5f0aad39c67522f0",
     "cb3071deaf9aa99aa29411ad9bae2eaa271d65f22aa5c6f77e445881e3576319f1c457397aaa450e9052c856247a0b",
     0xcf10068467a960f1, "bd144e89aafb3e788e456ffc9e290222714f"},
    // A zero seed: the forms part from the first block on.
    {"abcdeP@@", keyform::command, "b79a48a06746795d17e48a1b3209765b7244",
     "55ca4cfad4e6fe75ab6ed9f3e1ca68302e2c6f345501751278d13778691367dac6a798e080a13bc37474597aae27b2",
     0x4b77687e4142eca1, "5381382e17f20a76dd8cf4966ca0f58fdb14"},
    {"abcdeP@@", keyform::interactive, "b9e3520699a17376f975f4dd44e2d0593481",
     "99c24f33ef5bef7f574f6f719ce11d3dcace67648faa1974d2072fe81cc1462642a591d05aa03edc35bed3112e3cb0",
     0xf28fc8c6c56dcf8d, "da7426d0b5a65560b324642c579888f50014"},
};

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

std::string hex(const bytes& b) { return hex(b.data(), b.size()); }

std::string hex(const conblock& c) {
  uint8_t out[conbytes];
  putblock(c, out);
  return hex(out, conbytes);
}

uint64_t fnv1a(const bytes& b) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t x : b) {
    h ^= x;
    h *= 1099511628211ull;
  }
  return h;
}

const char* formname(keyform f) { return f == keyform::command ? "command" : "interactive"; }

// Key preparation as the front ends run it.
cipherstate keyed(const std::string& text, keyform form) {
  cipherstate st;
  bytes t(text.begin(), text.end());
  standard(t.data(), t.size());
  makekey(st, t.data(), t.size(), form);
  convkey(st, form);
  return st;
}

using transform = void (*)(cipherstate&, uint8_t*, size_t);

// Enciphers data from block b in the front ends' 16384-byte blocks; returns
// the state after the last one.
cipherstate encipher(const std::string& key, keyform form, const conblock& b, bytes& data, transform conv) {
  cipherstate st = keyed(key, form);
  initpool(st, b);
  for (size_t pos = 0; pos < data.size(); pos += blockbytes)
    conv(st, data.data() + pos, std::min(blockbytes, data.size() - pos));
  return st;
}

bytes longplain() {
  bytes b(longplainbytes);
  for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return b;
}

}  // namespace

TEST(Cipher, FrozenKeyPreparation) {
  for (const preparation& p : preparations) {
    for (keyform form : {keyform::command, keyform::interactive}) {
      SCOPED_TRACE(std::string("text \"") + p.text + "\", " + formname(form) + " form");
      bytes t(p.text, p.text + std::char_traits<char>::length(p.text));
      standard(t.data(), t.size());
      EXPECT_EQ(std::string(t.begin(), t.end()), p.standardform);
      cipherstate st;
      makekey(st, t.data(), t.size(), form);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(st.key), keylen), p.shortkey);
      EXPECT_EQ(st.key[keylen], 0);
      convkey(st, form);
      const uint16_t* rs = form == keyform::command ? p.rscommand : p.rsinteractive;
      EXPECT_EQ(std::vector<uint16_t>(st.rs, st.rs + ngen), std::vector<uint16_t>(rs, rs + ngen));
    }
  }
}

TEST(Cipher, FrozenKeystreams) {
  const bytes plainlong = longplain();
  // The fast transform and the plain reference must both give the frozen bytes.
  const std::pair<const char*, transform> transforms[] = {{"convbuf", convbuf}, {"convbufplain", convbufplain}};
  for (const stream& s : streams) {
    SCOPED_TRACE(std::string("key \"") + s.text + "\", " + formname(s.form) + " form");
    cipherstate init = keyed(s.text, s.form);
    const conblock first = makecon(init, init.rs);
    ASSERT_EQ(hex(first), s.first);

    for (const auto& [name, conv] : transforms) {
      SCOPED_TRACE(name);
      bytes body(shortplain.begin(), shortplain.end());
      cipherstate st = encipher(s.text, s.form, first, body, conv);
      EXPECT_EQ(hex(body), s.body);
      EXPECT_EQ(hex(makecon(st, st.rc)), s.next);

      bytes longbody = plainlong;
      cipherstate lt = encipher(s.text, s.form, first, longbody, conv);
      EXPECT_EQ(fnv1a(longbody), s.longdigest);
      EXPECT_EQ(hex(makecon(lt, lt.rc)), s.next);
    }
  }
}
