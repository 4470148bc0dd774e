// The cipher core: key preparation and the keystream engine, shared by
// VEKP, VEKN and VekU.  All cipher arithmetic is on 16-bit words modulo
// 65536 and bytes modulo 256.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int ngen = 9;           // generators, and words in a continuation block
constexpr int keylen = 24;        // characters of the short key
constexpr int poolsize = 2048;    // words in the pool
constexpr uint16_t poolmask = 0x7FF;

// The commands and the interactive program prepare keys slightly
// differently, and a file deciphers only with the seeds that enciphered it:
// the commands turn a zero seed into 1 and wipe the text and the six-bit
// values as they go; VekU keeps a zero seed, keeps keyi and sets repeat.
enum class keyform { command, interactive };

// The whole state of one keystream.  Programs keep one instance for the run.
struct cipherstate {
  uint8_t key[keylen + 1] = {};  // short key, zero-terminated
  uint16_t keyi[keylen] = {};    // six-bit values of the short key
  uint16_t rs[ngen] = {};        // seeds
  uint16_t ri[ngen] = {};        // generator states
  uint16_t rc[ngen] = {};        // block this conversion started from
  uint16_t rr = 0;               // running sum; low 11 bits index the pool
  int next = 0;                  // generator the keystream steps next
  int repeat = 1;                // generator 2 gives its 0 twice while set
  uint16_t pool[poolsize] = {};
};

// A continuation block: the contents of VEK.CON and the head of every
// enciphered file.
struct conblock {
  uint16_t w[ngen] = {};
  bool operator==(const conblock&) const = default;
};

// --- key preparation ---

// Maps each of the n bytes into the key alphabet 0x21..0x5F in place.
void standard(uint8_t* text, size_t n);

// Reduces the text (already in standard form) to the 24-character short
// key in st.key.  The command form zeroes each text byte once used.
void makekey(cipherstate& st, uint8_t* text, size_t n, keyform form);

// Turns st.key into the nine seeds st.rs.
void convkey(cipherstate& st, keyform form);

// --- keystream engine ---

// One step of generator n; 0 and no change for n outside 0..8.
uint16_t rn(cipherstate& st, int n);

// Sum of one step of each generator, 0 to 8 in order.
uint16_t rc9(cipherstate& st);

// Starts the keystream of one conversion from block b.  st.next must be 0.
void initpool(cipherstate& st, const conblock& b);

// XORs count bytes in place with the keystream.  Every count but the last
// of a stream must be even.  The last byte of an odd count takes a whole
// keystream word; a word-wise loop would touch the byte past it, this one
// never does, so the buffer needs no spare byte.
void convbuf(cipherstate& st, uint8_t* buf, size_t count);

// The straightforward word-by-word form of convbuf.  It is the reference
// that the fast form is checked against; both give the same bytes.
void convbufplain(cipherstate& st, uint8_t* buf, size_t count);

// --- the keystream in stretches ---
//
// Which pool word the keystream takes and what it XORs into it depend on
// the generators and rr alone, never on the pool or the data.  So the pool
// after a stretch of the stream is the pool before it XOR a delta that the
// stretch alone determines, and a stretch converted from a zero pool is put
// right by XORing each of its words with the word of the true starting
// pool that the keystream took there.  These two operations, with convbuf
// on a zeroed pool, let stretches of one stream be converted side by side.

// Advances the generators, rr and next over `words` words of keystream,
// leaving the pool as it is: where a later stretch starts.
void skipwords(cipherstate& st, size_t words);

// XORs count bytes with the words of pool that the keystream from st takes
// over them (pool is not changed, nor st.pool), and advances the generators,
// rr and next as convbuf would.  Every count but the last must be even.
void overlay(cipherstate& st, const uint16_t* pool, uint8_t* buf, size_t count);

// The word-by-word forms of the two, as convbufplain is of convbuf.
void skipplain(cipherstate& st, size_t words);
void overlayplain(cipherstate& st, const uint16_t* pool, uint8_t* buf, size_t count);

// --- forms of the fast transform ---
//
// convbuf, skipwords and overlay run in the fastest form this processor
// offers; every form gives the bytes and the state of the plain ones.
struct keystreamform {
  const char* name;
  bool (*runs)();  // whether this processor has the instructions the form needs
  void (*conv)(cipherstate& st, uint8_t* buf, size_t count);
  void (*skip)(cipherstate& st, size_t words);
  void (*overlay)(cipherstate& st, const uint16_t* pool, uint8_t* buf, size_t count);
};
extern const keystreamform keystreamforms[];
extern const size_t nkeystreamforms;

// The form in use: the last of keystreamforms that runs here, unless one
// was chosen.
const keystreamform& activeform();
// Puts f in use, when it runs here (tests and benchmarks compare forms);
// false, and nothing changed, when it does not.
bool chooseform(const keystreamform& f);

// Computes a continuation block from nine source words: from rs for the
// first block of a key, from rc for the block after an encipherment.  The
// result is also left in pool[0..8], which the algorithm overwrites.
conblock makecon(cipherstate& st, const uint16_t s[ngen]);

// The commands' wipe at the end of a run: short key, seeds, generator
// states, pool and rr.
void erase(cipherstate& st);

// VekU's wipe at exit: the short key filled with blanks, and keyi, rs, ri,
// the pool and rr set to zero.
void wipeinteractive(cipherstate& st);

// --- wiping memory the compiler must not optimise away ---

void wipe(void* p, size_t n);
void wipefill(void* p, size_t n, uint8_t fill);
